#pragma once

#include "Platform/LanguageModelRuntime.h"

#include <QString>

// The runtime's downloader: every snapshot is taken from the model hub at
// the revision "main" into `downloadBase` (the models folder), so the
// language model lands beside the other models and is fetched only once.
class PonderlyHubDownloader final : public LanguageModelRuntime::Downloader {
public:
    PonderlyHubDownloader(QString downloadBase, QString endpoint)
        : downloadBase(std::move(downloadBase)), m_endpoint(std::move(endpoint))
    {
    }

    // `revision` and `useLatest` are not consulted: the snapshot is always
    // "main", the revision of the only model configuration.
    QString download(const QString &repository, const std::optional<QString> &revision, const QStringList &patterns,
                     bool useLatest, const LanguageModelRuntime::ProgressHandler &progress) override;

    const QString downloadBase;

private:
    QString m_endpoint;
};

// The runtime's tokenizer loader: the tokenizer stored in the model file of
// the downloaded folder, wrapped as a HubTokenizer.
class PonderlyTokenizerLoader final : public LanguageModelRuntime::TokenizerLoader {
public:
    std::shared_ptr<LanguageModelTokenizer> loadTokenizer(const QString &modelFolder) override;
};
