#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"

#include <QWidget>

#include <functional>

class ActivityIndicator;
class RetryCountdown;
class PlainButton;
class QLabel;
class QProgressBar;

// One model in the onboarding window: a spinner while it has not started,
// a progress bar while it downloads and loads, a green check once ready,
// the failure in red, named after the model, with "Try again" when it
// failed; between download attempts the wait and its reason.
class ModelRow : public QWidget {
    Q_OBJECT

public:
    // `subject` names the model in its failure ("The speech model (…)").
    ModelRow(const QString &title, const QString &subject, QWidget *parent = nullptr);

    // `offerLoad`: an idle model that will not be loaded by itself (the
    // language model released after a while) gets a "Load now" link.
    void display(const ModelState &state, const ModelDownloadProgress &progress, bool offerLoad);

    // "Loading…" once the download is practically complete, else
    // "Downloading… " and the progress summary (the retry line instead while
    // waiting for the next attempt, as the row counts it down).
    static QString statusLine(const ModelDownloadProgress &progress);

    std::function<void()> retry = [] {};

    // Child widgets, for tests.
    QLabel *titleLabel() const { return m_title; }
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *progressBar() const { return m_bar; }
    ActivityIndicator *spinner() const { return m_spinner; }
    PlainButton *tryAgainButton() const { return m_tryAgain; }
    PlainButton *loadButton() const { return m_load; }

private:
    void redisplay();

    QString m_titleText;
    QString m_subject;
    ModelState m_state;
    ModelDownloadProgress m_progressShown;
    bool m_offerLoad = false;
    RetryCountdown *m_countdown = nullptr;
    ActivityIndicator *m_spinner = nullptr;
    QLabel *m_symbol = nullptr;
    QLabel *m_title = nullptr;
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    PlainButton *m_tryAgain = nullptr;
    PlainButton *m_load = nullptr;
};
