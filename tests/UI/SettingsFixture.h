#pragma once

#include "AppState.h"
#include "Backends/LocalBackend.h"
#include "MCP/MCPClientManager.h"
#include "Platform/EngineError.h"
#include "Platform/LanguageModelRuntime.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Speech/SpeechCapture.h"
#include "Speech/SpeechRecognizer.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Keychain.h"
#include "Storage/MCPServerStore.h"
#include "Storage/PreferenceStore.h"
#include "Storage/Preferences.h"
#include "Storage/SessionStore.h"
#include "SystemGlobalShortcuts.h"

#include "Speech/SpeechCaptureTestEngine.h"
#include "support/FakeAudioInput.h"
#include "support/FakeSecretStore.h"
#include "support/ScriptedSynthesisEngine.h"
#include "support/UIScreenshot.h"
#include "support/VirtualScheduler.h"

#include <QTest>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// A language-model runtime without a model: every load fails at once, as
// one without a reachable model hub does.
class UnreachableLanguageModel final : public LanguageModelRuntime {
public:
    std::shared_ptr<Model> load(const ModelConfiguration &, Downloader &, TokenizerLoader &,
                                const ProgressHandler &) override
    {
        throw EngineError(QStringLiteral("the model hub cannot be reached"));
    }
};

// The application object over components that touch nothing outside a
// temporary folder: scripted speech engines, a language model that cannot
// be loaded, a fake audio input, an in-memory credential store, a login item
// the test answers, virtual time.
class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture()
    {
        AppState::Factories factories;
        factories.preferences = &preferences;
        factories.keychain = &*keychain;
        factories.scheduler = &scheduler;
        factories.store = [this] { return std::make_unique<SessionStore>(folder.filePath(QStringLiteral("store"))); };
        factories.speech = [this] {
            auto whisper =
                std::make_unique<SpeechRecognizer>(recognizer, scheduler, folder.filePath(QStringLiteral("models")));
            return std::make_unique<SpeechCapture>(std::move(whisper), std::make_unique<FakeAudioInput>(), scheduler);
        };
        factories.synthesizer = [this] {
            return std::make_unique<SpeechSynthesizer>(voices, scheduler, folder.filePath(QStringLiteral("models")));
        };
        factories.backend = [this] {
            return std::make_unique<LocalBackend>(
                std::make_shared<UnreachableLanguageModel>(), NetworkModelHubClient::factory(), scheduler,
                folder.filePath(QStringLiteral("models")), LocalBackend::defaultConfiguration());
        };
        factories.mcpServers = [this] { return std::make_unique<MCPServerStore>(preferenceStore, *keychain); };
        factories.mcp = [this] { return std::make_unique<MCPClientManager>(MCPClient::Timeouts{}, scheduler); };
        factories.shortcuts = &systemGlobalShortcuts();
        factories.loginItem.status = [this] { return loginStatus; };
        factories.loginItem.setEnabled = [this](bool enabled) -> std::optional<LoginItem::Error> {
            if (loginError)
                return loginError;
            if (loginTakes)
                loginStatus = enabled ? LoginItem::Status::enabled : LoginItem::Status::notRegistered;
            return std::nullopt;
        };
        app = std::make_unique<AppState>(std::move(factories));
        // The start-up work (model preparation on worker threads among it)
        // ends before the test begins, so that it neither runs into the test
        // nor outlives the application object.
        const bool started = QTest::qWaitFor(
            [this] {
                scheduler.advance(0.5);
                return app->speech().modelState().isReady() && app->backend().modelState().isFailed()
                       && app->synthesizer().modelState().isReady();
            },
            30000);
        EXPECT_TRUE(started);
    }
    ~SettingsFixture() override { app.reset(); }

    QTemporaryDir folder;
    FakeSecretStore secrets;
    // A case that starts the keychain's cache over (as a later launch would)
    // makes it anew in place, where the application's components find it.
    std::optional<Keychain> keychain{std::in_place, secrets};
    VirtualScheduler scheduler;
    PreferenceStore preferenceStore{folder.filePath(QStringLiteral("preferences.json"))};
    Preferences preferences{preferenceStore};
    std::shared_ptr<SpeechCaptureTestEngine> recognizer = std::make_shared<SpeechCaptureTestEngine>();
    std::shared_ptr<ScriptedSynthesisEngine> voices = std::make_shared<ScriptedSynthesisEngine>();
    LoginItem::Status loginStatus = LoginItem::Status::notRegistered;
    std::optional<LoginItem::Error> loginError;
    bool loginTakes = true;
    std::unique_ptr<AppState> app;
};
