#pragma once

#include <QByteArray>
#include <QIODevice>

#include <functional>

// A request body for QNetworkAccessManager that tells when the network
// stack starts to pull it: Qt's HTTP thread writes a request's first byte
// only after asking the main thread for its body, so `onStart` runs on the
// main thread before any of the request (and so any of the answer) is on
// the wire; again each time Qt sends the body anew.
class PulledRequestBody final : public QIODevice {
    Q_OBJECT
public:
    explicit PulledRequestBody(QByteArray bytes, QObject *parent = nullptr);

    void setOnStart(std::function<void()> onStart) { m_onStart = std::move(onStart); }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    std::function<void()> m_onStart;
};
