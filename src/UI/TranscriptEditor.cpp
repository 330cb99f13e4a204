/*
 * Builds the window-modal correction sheet: an editable copy of the segment's text inside a drawn
 * outline, an "Originally heard" block with the recognizer's text, and Cancel and Save buttons.
 * textChanged runs on every edit and once at construction. It enables Save only for text that is
 * not blank after trimming, and it shows the original block only while the text differs from it.
 * Save passes the untrimmed text to the save action without closing the dialog, while Cancel,
 * Escape and closing all go through reject.
 */
#include "UI/TranscriptEditor.h"

#include "Core/Text.h"
#include "UI/UIStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The editor's outline: a thin rounded stroke in the faintest text level.
// Drawn rather than styled, since a style sheet would pin the colours of
// the palette it was made under.
class OutlinedFrame final : public QWidget {
public:
    explicit OutlinedFrame(QWidget *content)
    {
        auto *layout = new QVBoxLayout(this);
        // The 4-pixel margins keep the editor clear of the stroke and its rounded corners.
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insetting by half a pixel puts the 1-pixel stroke on pixel centres, so it is drawn whole
        // rather than half clipped at the widget's edges.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(box, 6, 6);
        // Both the fill and the stroke colour are read from the palette at each paint, so they
        // change with the theme.
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(UIStyle::foreground(UIStyle::Level::quaternary, palette()), 1));
        painter.drawPath(path);
    }
};

} // namespace

TranscriptEditor::TranscriptEditor(const TranscriptSegment &segment, SaveAction onSave, CancelAction onCancel,
                                   QWidget *parent)
    : QDialog(parent)
    , m_segment(segment)
    , m_onSave(std::move(onSave))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("transcriptEditor"));
    setWindowTitle(QStringLiteral("Correct what you said"));
    // Window-modal blocks input only to the parent window and its ancestors, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    auto *title = new QLabel(QStringLiteral("Correct what you said"));
    title->setFont(UIStyle::font(UIStyle::TextStyle::headline));
    column->addWidget(title);

    auto *explanation = new QLabel(QStringLiteral(
        "Fix what the recognizer misheard. Echo, Assistant and Summary will re-run from the corrected text."));
    explanation->setWordWrap(true);
    UIStyle::setText(explanation, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    column->addWidget(explanation);

    m_edit = new QPlainTextEdit;
    m_edit->setObjectName(QStringLiteral("correctionText"));
    m_edit->setPlainText(segment.text);
    m_edit->setFont(UIStyle::font(UIStyle::TextStyle::callout));
    m_edit->setMinimumSize(480, 180);
    m_edit->setFrameShape(QFrame::NoFrame);
    auto *outline = new OutlinedFrame(m_edit);
    column->addWidget(outline, 1);

    m_original = new QWidget;
    m_original->setObjectName(QStringLiteral("originallyHeard"));
    auto *originalColumn = new QVBoxLayout(m_original);
    originalColumn->setContentsMargins(0, 0, 0, 0);
    originalColumn->setSpacing(2);
    auto *originalTitle = new QLabel(QStringLiteral("Originally heard"));
    UIStyle::setText(originalTitle, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    auto *originalText = new QLabel;
    originalText->setTextFormat(Qt::PlainText);
    // A segment without original text gets an empty label here, and textChanged then keeps the
    // block hidden.
    originalText->setText(segment.originalText.value_or(QString()));
    originalText->setWordWrap(true);
    originalText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    UIStyle::setText(originalText, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    originalColumn->addWidget(originalTitle);
    originalColumn->addWidget(originalText);
    column->addWidget(m_original);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    // Cancel never takes the default role when it gets focus, so Save stays the default button.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &TranscriptEditor::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // This guards against a click that arrives with blank text, using the same test that
        // disables the button.
        if (Text::trimmed(text()).isEmpty())
            return;
        if (m_onSave)
            m_onSave(text());
    });
    connect(m_edit, &QPlainTextEdit::textChanged, this, &TranscriptEditor::textChanged);
    // Sets the button and block states for the text just loaded, before any edit happens.
    textChanged();
    m_edit->setFocus();
}

QString TranscriptEditor::text() const
{
    return m_edit->toPlainText();
}

// With a cancel action set, the dialog is not closed here and closing is left to that action.
// Without one, it closes as a rejected dialog.
void TranscriptEditor::reject()
{
    // Escape and the window's close button end up here too.
    if (m_onCancel)
        m_onCancel();
    else
        QDialog::reject();
}

void TranscriptEditor::textChanged()
{
    const QString typed = text();
    m_save->setEnabled(!Text::trimmed(typed).isEmpty());
    m_original->setVisible(m_segment.originalText && typed != *m_segment.originalText);
}
