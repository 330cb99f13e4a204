#pragma once

#include <QMetaType>
#include <QString>

// Readiness of a model: the recognizer's, the synthesizer's and the
// language model's. `message` is set only when failed.
struct ModelState {
    enum class Kind { idle, preparing, ready, failed };

    Kind kind = Kind::idle;
    QString message;

    static ModelState idle() { return {}; }
    static ModelState preparing() { return {Kind::preparing, {}}; }
    static ModelState ready() { return {Kind::ready, {}}; }
    static ModelState failed(QString message) { return {Kind::failed, std::move(message)}; }

    bool isReady() const { return kind == Kind::ready; }
    bool isPreparing() const { return kind == Kind::preparing; }
    bool isFailed() const { return kind == Kind::failed; }

    // What the user reads of a failure: "<name> could not be loaded: <message>.",
    // or "<name> could not be loaded." when there is no message; a message
    // that already names the model's failure ("The speech model could not
    // run on this computer: …") stands alone.
    QString failureText(const QString &name) const;
    // `text` ending in a full stop, unless it ends in a mark of its own.
    static QString sentence(const QString &text);

    // "idle", "preparing", "ready" or "failed(<message>)".
    QString toString() const;

    bool operator==(const ModelState &) const = default;
};

Q_DECLARE_METATYPE(ModelState)
