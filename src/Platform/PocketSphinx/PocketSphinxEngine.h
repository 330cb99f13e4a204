#pragma once

#include "Platform/ModelInstaller.h"
#include "Platform/RecognizerEngine.h"

// Recognition with PocketSphinx and Debian's US-English model. "Downloading"
// copies the model that the pocketsphinx-en-us package installs into the
// models folder, so the application loads every model from one place.
class PocketSphinxEngine final : public RecognizerEngine {
public:
    static constexpr char variant[] = "pocketsphinx-en-us";
    static QString systemModelFolder();

    explicit PocketSphinxEngine(QString sourceFolder = systemModelFolder());

    QString defaultVariant() const override { return QString::fromLatin1(variant); }
    QString displayName() const override { return QStringLiteral("PocketSphinx US English"); }
    qint64 modelSizeBytes() const override { return m_installer.sourceSize(); }

    QList<MeteredFiles> meteredFiles(const QString &variant, const QString &downloadBase) const override
    {
        return ModelInstaller::meteredFiles(variant, downloadBase);
    }
    QString download(const QString &variant, const QString &downloadBase, const ProgressHandler &progress) override;
    std::shared_ptr<Recognizer> load(const QString &variant, const QString &modelFolder) override;

private:
    void checkVariant(const QString &name) const;

    ModelInstaller m_installer;
};
