#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"
#include "ModelPreparation/ModelState.h"
#include "UI/UIStyle.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class ChatBackend;
class RetryCountdown;
class QLabel;
class QProgressBar;
class QPushButton;

// The Model pane: the on-device language model's state (not loaded,
// downloading or loading with its progress, ready, failed with "Try
// again"). It follows the backend's published `modelState` and
// `modelProgress` properties and asks the backend to prepare its model.
class ModelSettings : public QWidget {
    Q_OBJECT
public:
    // What the state row shows.
    struct StateRow {
        QString symbol; // none while preparing
        QString text;
        std::optional<UIStyle::SystemColor> color; // none: the secondary level
        bool showsProgress = false;
        double fraction = 0;
        bool offersRetry = false;
    };
    // `modelName` names the model in a failure.
    static StateRow stateRow(const ModelState &state, const ModelDownloadProgress &progress, const QString &label,
                             const QString &modelName);

    // `backend` is the language-model backend: a QObject that publishes
    // `modelState` and `modelProgress` (and `modelName`, if it has one) and
    // is a ChatBackend. Without one the
    // model reads as not loaded.
    explicit ModelSettings(QObject *backend, QWidget *parent = nullptr);

    QLabel *stateLabel() const { return m_text; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *retryButton() const { return m_retry; }

private slots:
    void refreshFromBackend();

private:
    void refresh();

    QPointer<QObject> m_backend;
    ChatBackend *m_chat;
    QLabel *m_symbol;
    QLabel *m_text;
    QProgressBar *m_progress;
    QPushButton *m_retry;
    RetryCountdown *m_countdown;
};
