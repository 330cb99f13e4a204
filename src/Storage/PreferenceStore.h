#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <optional>
#include <variant>

// The per-user preferences store: named values that keep their kind
// (boolean, number, text or binary data), held in one JSON file. Every
// write replaces the file atomically, so a crash leaves either the old or
// the new content. Readers get a value only when it has the kind they ask
// for; the callers' read rules depend on that.
//
// File form: one JSON object, each key mapped to a one-member object naming
// the kind, e.g. {"speakResponses": {"boolean": true},
// "startStopHotkey": {"data": "<base64>"}}. Entries of another shape are
// kept as they are and read as absent.
class PreferenceStore {
public:
    using Value = std::variant<bool, double, QString, QByteArray>;

    // Reads the file at `filePath`; a missing file is an empty store. An
    // unreadable file is moved aside to `filePath` + ".unreadable" so that the
    // next write cannot destroy what it held.
    explicit PreferenceStore(QString filePath);

    // ~/.config/app.ponderly.Ponderly/preferences.json
    static QString defaultPath();
    // The process-wide store at defaultPath(); every component that keeps
    // settings in the per-user store shares it, so their writes never
    // overwrite each other's keys.
    static PreferenceStore &standard();

    QString filePath() const { return m_filePath; }

    bool contains(const QString &key) const;
    std::optional<Value> value(const QString &key) const;
    // Each gives nothing when the key is absent or holds another kind.
    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<QString> text(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    // A number with an integer value in the signed 64-bit range, exactly as
    // stored (a double would round those above 2^53).
    std::optional<qint64> integer(const QString &key) const;

    // Writes through to the file at once. A failed file write is logged and
    // keeps the value in memory; the next successful write stores it too.
    void set(const QString &key, const Value &value);
    // Stored as a number, written with all its digits.
    void setInteger(const QString &key, qint64 value);
    void remove(const QString &key);

    // The description of the latest failed file write, empty after a success.
    QString lastWriteError() const;

private:
    void load();
    void save();

    const QString m_filePath;
    mutable QMutex m_mutex;
    QJsonObject m_entries;
    QString m_lastWriteError;
};
