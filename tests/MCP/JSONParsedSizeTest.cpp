// The estimate of what a JSON message takes once parsed, against what
// parsing it really takes from the allocator, over every shape a server
// could choose to make it large.

#include "MCP/JSONParsedSize.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>

namespace {

// The heap in use, mapped blocks included; the parse runs on this thread.
qint64 heapInUse()
{
    // glibc's mallinfo2: uordblks is the bytes in allocated chunks, and hblkhd is the bytes in
    // mmapped blocks, which large allocations such as long strings use.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The document is held by a unique_ptr until after the second reading, so its memory is still
// counted; it is freed when the function returns.
qint64 parsedSize(const QByteArray &json)
{
    const qint64 before = heapInUse();
    auto document = std::make_unique<QJsonDocument>(QJsonDocument::fromJson(json));
    const qint64 after = heapInUse();
    EXPECT_FALSE(document->isNull());
    return after - before;
}

// The estimate must be at least 97% of the measured size and at most 2.1 times it; for a measured
// 10,000,000 bytes that means between 9,700,000 and 21,000,000.
TEST(JSONParsedSize, IsNeverMuchLessThanWhatParsingTakesAndAtMostTwiceIt)
{
    constexpr qsizetype size = 1'000'000;
    // Repeats the piece until there are about size bytes, then ends with 0 so that the piece's
    // trailing comma still gives valid JSON.
    auto arrayOf = [](const QByteArray &piece) { return "[" + piece.repeated(size / piece.size()) + "0]"; };
    QByteArray manyKeys = "{";
    // Adds keys k0, k1, … until the text reaches size bytes; the final "z":0 closes the object
    // without a trailing comma.
    for (int i = 0; manyKeys.size() < size; ++i)
        manyKeys += "\"k" + QByteArray::number(i) + "\":0,";
    manyKeys += "\"z\":0}";
    const struct {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"empty strings", arrayOf(R"("",)")},
        {"two-character strings", arrayOf(R"("ab",)")},
        {"eight-character strings", arrayOf(R"("abcdefgh",)")},
        {"non-ASCII strings", arrayOf("\"\xC3\xA9\",")},
        {"escaped non-ASCII strings", arrayOf(R"("\u00e9",)")},
        {"escapes", arrayOf(R"("\n",)")},
        {"zeros", arrayOf("0,")},
        {"fractions", arrayOf("1.5,")},
        {"long integers", arrayOf("123456789012,")},
        {"literals", arrayOf("true,null,")},
        {"empty arrays and objects", arrayOf("[],{},")},
        {"arrays of one", arrayOf("[0],")},
        {"nested arrays", arrayOf("[[0]],")},
        {"objects with a short key", arrayOf(R"({"a":0},)")},
        {"objects with a short key and string", arrayOf(R"({"a":""},)")},
        {"one object of many keys", manyKeys},
        {"deep nesting", QByteArray(R"({"a":)").repeated(500) + "0" + QByteArray(500, '}')},
        {"one long string", "[\"" + QByteArray(size, 'x') + "\"]"},
        {"one long non-ASCII string", "[\"" + QByteArray("\xE4\xB8\x80").repeated(size / 3) + "\"]"},
        {"one long string with one non-ASCII character", "[\"\xC3\xA9" + QByteArray(size, 'x') + "\"]"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.what);
        const qint64 parsed = parsedSize(row.json);
        const qint64 estimate = JSONParsedSize::estimate(row.json);
        EXPECT_GE(estimate, parsed * 97 / 100) << "parsed " << parsed;
        EXPECT_LE(estimate, parsed * 21 / 10) << "parsed " << parsed;
    }
}

} // namespace
