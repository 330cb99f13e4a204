#pragma once

#include "Models/TranscriptSegment.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The sheet in which the user rewrites one transcript line. It only edits
// text: Save hands the text on exactly as typed (the correction trims it),
// Cancel, Escape and closing the sheet call the cancel action.
class TranscriptEditor : public QDialog {
    Q_OBJECT

public:
    using SaveAction = std::function<void(const QString &text)>;
    using CancelAction = std::function<void()>;

    // `segment` is the line as it was when the sheet opened.
    TranscriptEditor(const TranscriptSegment &segment, SaveAction onSave, CancelAction onCancel,
                     QWidget *parent = nullptr);

    QString text() const;
    const TranscriptSegment &segment() const { return m_segment; }

    QPlainTextEdit *textEdit() const { return m_edit; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }
    // "Originally heard" with the recognizer's text; shown only while the
    // typed text differs from it.
    QWidget *originalBlock() const { return m_original; }

    void reject() override;

private:
    void textChanged();

    TranscriptSegment m_segment;
    SaveAction m_onSave;
    CancelAction m_onCancel;
    QPlainTextEdit *m_edit = nullptr;
    QWidget *m_original = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};
