#pragma once

#include "Platform/EngineDownloadProgress.h"
#include "Platform/EngineError.h"
#include "Platform/GenerationSettings.h"
#include "Platform/LanguageModelEvent.h"
#include "Platform/LanguageModelTokenizer.h"
#include "Platform/ToolSpecification.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The on-device language-model runtime: loads a model through a downloader
// and a tokenizer loader that the caller supplies, and opens chat sessions
// over it that stream their replies as events. Every call blocks and runs
// off the main thread; failures throw EngineError.
class LanguageModelRuntime {
public:
    using ProgressHandler = std::function<void(const EngineDownloadProgress &)>;

    // A reply that ended where its text cannot be used (inside a reasoning
    // block or a tool call); the description is the detail shown to the user.
    class IncompleteReply : public EngineError {
    public:
        using EngineError::EngineError;
    };

    struct ModelConfiguration {
        QString repository;
        QString revision;
        QStringList filePatterns;
        QString endpoint; // the model hub's address
    };

    // Fetches the files of a model repository at a revision that match the
    // glob `patterns` into a local folder and returns that folder.
    class Downloader {
    public:
        virtual ~Downloader() = default;
        virtual QString download(const QString &repository, const QString &revision, const QStringList &patterns,
                                 const ProgressHandler &progress) = 0;
    };
    // Builds the tokenizer of the model in a folder.
    class TokenizerLoader {
    public:
        virtual ~TokenizerLoader() = default;
        virtual std::shared_ptr<LanguageModelTokenizer> loadTokenizer(const QString &modelFolder) = 0;
    };

    // One conversation: the instructions and tools it was opened with, then
    // one reply per stream() call.
    class ChatSession {
    public:
        using EventHandler = std::function<void(const LanguageModelEvent &)>;
        // How many of the prompt's tokens a stream() or a prewarm() has
        // computed, after each step of computing it, on the calling thread.
        using PromptProgressHandler = std::function<void(int computed, int total)>;
        virtual ~ChatSession() = default;

        // Set before stream(); a runtime that cannot tell says nothing.
        PromptProgressHandler onPromptProgress;
        // Generates the reply to `prompt` (the user's turn), handing each
        // event to `onEvent` on the calling thread. Returns when the reply
        // ends, or within a token of `cancelled` becoming true.
        virtual void stream(const QString &prompt, const EventHandler &onEvent, const std::atomic_bool &cancelled) = 0;
        // Computes ahead, beside other engine work, what a later stream() of
        // `prompt` or of a prompt that continues it can take up, so that its
        // reply comes sooner and is the same. Returns early, within a graph
        // node, when `cancelled` becomes true (what it computes is of no more
        // use), and between two of its steps when `superseded` does (a longer
        // prompt follows: all it computed is kept for that one). A runtime
        // that keeps nothing between replies has nothing to do.
        virtual void prewarm(const QString &prompt, const std::atomic_bool &cancelled,
                             const std::atomic_bool &superseded)
        {
            Q_UNUSED(prompt);
            Q_UNUSED(cancelled);
            Q_UNUSED(superseded);
        }
        void prewarm(const QString &prompt, const std::atomic_bool &cancelled)
        {
            static const std::atomic_bool never{false};
            prewarm(prompt, cancelled, never);
        }
    };

    // A loaded model and its tokenizer. Sessions keep it alive.
    class Model {
    public:
        virtual ~Model() = default;
        virtual std::shared_ptr<LanguageModelTokenizer> tokenizer() const = 0;
        // `tools`: none gives the model no tool section; an empty list too.
        virtual std::unique_ptr<ChatSession> openSession(const std::optional<QString> &instructions,
                                                         const GenerationSettings &settings,
                                                         const std::optional<QList<ToolSpecification>> &tools) = 0;
    };

    virtual ~LanguageModelRuntime() = default;
    virtual std::shared_ptr<Model> load(const ModelConfiguration &configuration, Downloader &downloader,
                                        TokenizerLoader &tokenizerLoader, const ProgressHandler &progress) = 0;
};
