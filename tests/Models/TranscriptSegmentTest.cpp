/*
 * Checks TranscriptSegment::correct and value equality. A correction trims the typed text and
 * ignores blank input. Across repeated corrections it keeps the first recognized text in
 * originalText, and clears originalText when the typed text canonically equals that original.
 * Equality and hashing compare text in canonical form, and they tell an absent optional apart from
 * an empty one.
 */
#include "Core/Uuid.h"
#include "Models/SessionRecord.h"
#include "Models/TranscriptSegment.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

TranscriptSegment segment(const QString &text)
{
    return TranscriptSegment{Uuid::fresh(), text, Instant::fromSeconds(1000), std::nullopt};
}

} // namespace

TEST(TranscriptSegment, CorrectionsKeepTheFirstRecognizedText)
{
    struct Step {
        QString typed;
        QString text;
        std::optional<QString> originalText;
    };
    // One line corrected again and again, in order.
    const Step steps[] = {
        {QStringLiteral("  B\n"), QStringLiteral("B"), QStringLiteral("A")},
        {QStringLiteral(" \n\t"), QStringLiteral("B"), QStringLiteral("A")}, // blank: ignored on a corrected line
        {QStringLiteral("C"), QStringLiteral("C"), QStringLiteral("A")},
        {QStringLiteral(" C "), QStringLiteral("C"), QStringLiteral("A")}, // same correction again
        {QStringLiteral("A"), QStringLiteral("A"), std::nullopt}, // back to what was heard
        {QStringLiteral("  A "), QStringLiteral("A"), std::nullopt}, // own text: nothing changes
        {QString(), QStringLiteral("A"), std::nullopt},
    };
    TranscriptSegment line = segment(QStringLiteral("A"));
    const QUuid id = line.id;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.typed.toStdString());
        line.correct(step.typed);
        EXPECT_EQ(line.text, step.text);
        EXPECT_EQ(line.originalText, step.originalText);
    }
    // Corrections never change the segment's id.
    EXPECT_EQ(line.id, id);
}

TEST(TranscriptSegment, CorrectionBackToACanonicallyEqualTextRestoresTheOriginal)
{
    // A precomposed é against e plus a combining acute accent. Typing the decomposed form counts
    // as returning to the original, and the stored text is the original's form, not the typed one.
    TranscriptSegment line = segment(QString::fromUtf16(u"caf\u00E9"));
    line.correct(QStringLiteral("coffee"));
    line.correct(QString::fromUtf16(u"cafe\u0301"));
    EXPECT_EQ(line.text, QString::fromUtf16(u"caf\u00E9"));
    EXPECT_FALSE(line.originalText.has_value());
}

TEST(ValueEquality, ComparesEveryMemberWithCanonicalTextAndHashesAlike)
{
    const TranscriptSegment line{Uuid::fresh(), QString::fromUtf16(u"caf\u00E9"), Instant::fromSeconds(5),
                                 std::nullopt};
    SessionRecord a{Uuid::fresh(), Instant::fromSeconds(1), std::nullopt, SessionMode::echo, {line}, {}, {}, {}, {}};
    SessionRecord b = a;
    // b differs only in the composition of the same visible text.
    b.transcript[0].text = QString::fromUtf16(u"cafe\u0301");
    EXPECT_EQ(a, b);
    // Hashes must agree wherever equality holds, or QSet would keep both.
    EXPECT_EQ(qHash(a), qHash(b));

    SessionRecord corrected = a;
    corrected.transcript[0].originalText = QString();
    EXPECT_NE(a, corrected); // absent never equals present, even when empty

    SessionRecord otherResponse = a;
    otherResponse.responses.append(StoredResponse{Uuid::fresh(), EscalationKind::echo, QStringLiteral("x"),
                                                  Instant::fromSeconds(6), std::nullopt});
    SessionRecord otherText = otherResponse;
    otherText.responses[0].text = QStringLiteral("y");
    EXPECT_NE(otherResponse, otherText);

    // a and b collapse into one element, while corrected stays apart, giving 2.
    const QSet<SessionRecord> set{a, b, corrected};
    EXPECT_EQ(set.size(), 2);
}
