/*
 * Plays one mono 16-bit clip at a time on the default output device and reports its end once,
 * through a queued callback. play stops any clip in progress, checks the device and format, then
 * wraps the samples in a QBuffer that a QAudioSink reads. finish is the single exit: it tears down
 * sink and buffer and posts the stored callback with an error or none.
 */
#include "Platform/QtAudio/QtAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

QtAudioOutput::QtAudioOutput(QObject *parent)
    : QObject(parent)
{
}

QtAudioOutput::~QtAudioOutput()
{
    if (m_sink) {
        // With the connection gone, stopping cannot call finish on an object being destroyed. A
        // pending callback is not run.
        m_sink->disconnect(this);
        m_sink->stop();
    }
}

void QtAudioOutput::play(AudioClip clip, Finished finished)
{
    // A clip still playing ends here, and its callback is posted with no error.
    stop();
    m_finished = std::move(finished);

    QAudioFormat format;
    format.setSampleRate(clip.sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        finish(QStringLiteral("No audio output device is available."));
        return;
    }
    if (!device.isFormatSupported(format)) {
        finish(QStringLiteral("The audio output cannot play %1 Hz mono audio.").arg(clip.sampleRate));
        return;
    }
    // An empty clip succeeds at once without creating a sink.
    if (clip.samples.empty()) {
        finish(std::nullopt);
        return;
    }

    m_buffer = new QBuffer(this);
    // setData copies the bytes, two per 16-bit sample, so the clip may go out of scope.
    m_buffer->setData(reinterpret_cast<const char *>(clip.samples.data()), qsizetype(clip.samples.size() * 2));
    m_buffer->open(QIODevice::ReadOnly);
    m_sink = new QAudioSink(device, format, this);
    connect(m_sink, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        // Idle: the buffer ran dry, the clip has played to its end.
        if (state == QAudio::IdleState)
            finish(std::nullopt);
        else if (state == QAudio::StoppedState && m_sink && m_sink->error() != QAudio::NoError)
            finish(QStringLiteral("Audio playback failed."));
    });
    m_sink->start(m_buffer);
    // An error raised synchronously by start ends the clip at once.
    if (m_sink->error() != QAudio::NoError)
        finish(QStringLiteral("Audio playback could not start."));
}

void QtAudioOutput::stop()
{
    if (m_sink || m_finished)
        finish(std::nullopt);
}

void QtAudioOutput::finish(std::optional<QString> error)
{
    if (QAudioSink *sink = std::exchange(m_sink, nullptr)) {
        sink->disconnect(this);
        sink->stop();
        // deleteLater is needed because finish can run inside the sink's own stateChanged
        // emission.
        sink->deleteLater();
    }
    if (QBuffer *buffer = std::exchange(m_buffer, nullptr))
        buffer->deleteLater();
    if (Finished finished = std::exchange(m_finished, nullptr)) {
        // Queued, the callback never runs inside play or stop. It may call play again, since the
        // callback was already taken out of m_finished.
        QMetaObject::invokeMethod(
            this, [finished = std::move(finished), error = std::move(error)] { finished(error); },
            Qt::QueuedConnection);
    }
}
