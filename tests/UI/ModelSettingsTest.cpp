/*
 * Checks the model settings pane against a fake language-model backend. PublishingBackend stores a
 * state and a download progress and emits a change signal on each set, and the pane follows those
 * signals to update its label, progress bar and retry button. One test calls the static stateRow
 * directly for each ModelState with the same halfway progress. The other drives a single pane from
 * not loaded through downloading, a retry wait and a failure, then a retry, to ready, saving a
 * screenshot at each step.
 */
#include "UI/ModelSettings.h"

#include "Backends/ChatBackend.h"
#include "support/UIScreenshot.h"

#include <QLabel>
#include <QTest>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// A language-model backend that publishes what the test sets and counts
// the preparations it is asked for.
class PublishingBackend final : public QObject, public ChatBackend {
    Q_OBJECT
    Q_PROPERTY(ModelState modelState READ modelState NOTIFY modelStateChanged)
    Q_PROPERTY(ModelDownloadProgress modelProgress READ modelProgress NOTIFY modelProgressChanged)

public:
    ModelState modelState() const { return m_state; }
    ModelDownloadProgress modelProgress() const { return m_progress; }
    // Emits on every call, even when the state is unchanged.
    void setState(const ModelState &state)
    {
        m_state = state;
        emit modelStateChanged();
    }
    void setProgress(const ModelDownloadProgress &progress)
    {
        m_progress = progress;
        emit modelProgressChanged();
    }

    QString label() const override { return QStringLiteral("Qwen3.5-4B (on this computer)"); }
    // Yields nothing, since the pane never asks for a reply.
    QCoro::AsyncGenerator<ChatStreamItem> stream(ChatRequest) override { co_return; }
    // The state changes before the coroutine returns, so right after a retry click the pane
    // already shows preparing.
    QCoro::Task<> prepareModel() override
    {
        ++preparations;
        setState(ModelState::preparing());
        co_return;
    }

    int preparations = 0;

signals:
    void modelStateChanged();
    void modelProgressChanged();

private:
    ModelState m_state;
    ModelDownloadProgress m_progress;
};

// The same progress serves both tests: 0.42 of the way, with the byte and speed figures that
// summary() turns into text.
ModelDownloadProgress halfway()
{
    ModelDownloadProgress progress;
    progress.fraction = 0.42;
    progress.downloadedBytes = 1'200'000'000;
    progress.bytesPerSecond = 12'400'000;
    return progress;
}

} // namespace

TEST(ModelSettingsText, StateRows)
{
    using Color = UIStyle::SystemColor;
    const QString label = QStringLiteral("Local model");
    const struct {
        ModelState state;
        QString text;
        QString symbol;
        std::optional<Color> color;
        bool progress;
        bool retry;
    } cases[] = {
        {ModelState::idle(), QStringLiteral("Not loaded — it will load when you next ask for a response"),
         QStringLiteral("moon.zzz"), std::nullopt, false, false},
        {ModelState::preparing(), QStringLiteral("Downloading… ") + halfway().summary(), QString(), std::nullopt, true,
         false},
        {ModelState::ready(), QStringLiteral("Ready — Local model"), QStringLiteral("checkmark.circle.fill"),
         Color::green, false, false},
        {ModelState::failed(QStringLiteral("The download failed: HTTP 503")),
         QStringLiteral("The language model (Qwen3.5-4B) could not be loaded: The download failed: HTTP 503."),
         QStringLiteral("exclamationmark.triangle.fill"), Color::red, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state.toString().toStdString());
        const ModelSettings::StateRow row =
            ModelSettings::stateRow(c.state, halfway(), label, QStringLiteral("Qwen3.5-4B"));
        EXPECT_EQ(row.text, c.text);
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.color, c.color);
        EXPECT_EQ(row.showsProgress, c.progress);
        EXPECT_EQ(row.offersRetry, c.retry);
    }
    // The fraction passes through unchanged, even with an empty model name.
    EXPECT_DOUBLE_EQ(ModelSettings::stateRow(ModelState::preparing(), halfway(), label, {}).fraction, 0.42);
}

TEST(ModelSettings, FollowsTheBackendAndRetriesAFailure)
{
    PublishingBackend backend;
    ModelSettings pane(&backend);
    // A fixed size, so the screenshots are comparable.
    pane.resize(540, 200);
    EXPECT_EQ(pane.stateLabel()->text(), QStringLiteral("Not loaded — it will load when you next ask for a response"));
    EXPECT_TRUE(pane.progressBar()->isHidden());
    UIScreenshot::save(pane, QStringLiteral("settings-model-not-loaded"));

    backend.setState(ModelState::preparing());
    backend.setProgress(halfway());
    EXPECT_FALSE(pane.progressBar()->isHidden());
    // 0.42 shows as 420, which puts the bar's range in thousandths.
    EXPECT_EQ(pane.progressBar()->value(), 420);
    EXPECT_EQ(pane.stateLabel()->text(), QStringLiteral("Downloading… ") + halfway().summary());
    UIScreenshot::save(pane, QStringLiteral("settings-model-downloading"));

    const QString longMessage = QStringLiteral("The language model could not be downloaded: the model hub answered "
                                               "HTTP 503 four times in a row; check your network connection and try "
                                               "again in a few minutes.");
    // Between attempts the pane says why and when the next one starts.
    ModelDownloadProgress waiting = halfway();
    // The attempt about to run is 2, so the label reports attempt 1 as the failed one. A 0.5 s
    // wait reads as 1 s.
    waiting.attempt = 2;
    waiting.retryWait = 0.5;
    waiting.retryReason = QStringLiteral("The model hub could not be reached: Connection refused");
    backend.setProgress(waiting);
    EXPECT_EQ(pane.stateLabel()->text(), QStringLiteral("Attempt 1 of 4 failed: The model hub could not be reached: "
                                                        "Connection refused. Retrying in 1 s."));
    UIScreenshot::save(pane, QStringLiteral("settings-model-retrying"));
    // The wait runs on real time. Once it ends, the label names the attempt now running.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return pane.stateLabel()->text().endsWith("Trying again (attempt 2 of 4)…"); }, 30000))
        << pane.stateLabel()->text().toStdString();

    backend.setState(ModelState::failed(longMessage));
    // The test backend has no name of its own.
    EXPECT_EQ(pane.stateLabel()->text(), QStringLiteral("The language model could not be loaded: ") + longMessage);
    EXPECT_TRUE(pane.stateLabel()->wordWrap());
    EXPECT_FALSE(pane.retryButton()->isHidden());
    UIScreenshot::save(pane, QStringLiteral("settings-model-failed"));

    pane.retryButton()->click();
    EXPECT_EQ(backend.preparations, 1);
    // Retrying hides the button and shows the bar, because prepareModel set the state to
    // preparing.
    EXPECT_TRUE(pane.retryButton()->isHidden());
    EXPECT_FALSE(pane.progressBar()->isHidden());

    backend.setState(ModelState::ready());
    // Ready names the model by the backend's label.
    EXPECT_EQ(pane.stateLabel()->text(), QStringLiteral("Ready — Qwen3.5-4B (on this computer)"));
    EXPECT_TRUE(pane.progressBar()->isHidden());
    UIScreenshot::save(pane, QStringLiteral("settings-model-ready"));
}

#include "ModelSettingsTest.moc"
