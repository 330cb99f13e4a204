/*
 * Captures the default input device on a thread of its own and hands the raw bytes, cut into
 * chunks of the tap's size, to the installed tap. The constructor starts that thread with a
 * context object living on it. start and stop run all QAudioSource work there through blocking
 * queued calls, so the source and its TapDevice sink are touched only on that thread. In push mode
 * the source writes into TapDevice, whose writeData calls deliver, which feeds the chunker under
 * m_tapMutex. installTap belongs before start, since start reads the tap's frame count and format
 * to size the chunker and the buffer.
 */
#include "Platform/QtAudio/QtAudioInput.h"

#include "Core/Log.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

#include <pthread.h>
#include <sched.h>

#include <cstring>

namespace {

// The push-mode target of the source: every write is audio just read.
class TapDevice final : public QIODevice {
public:
    explicit TapDevice(QtAudioInput &input)
        : m_input(input)
    {
    }

protected:
    // The device is opened write-only, so nothing is ever read from it.
    qint64 readData(char *, qint64) override { return 0; }
    qint64 writeData(const char *data, qint64 size) override
    {
        m_input.deliver(data, size);
        // The whole size is reported as taken even when deliver drops it for lack of a tap.
        return size;
    }

private:
    QtAudioInput &m_input;
};

QString describe(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError:
        break;
    case QAudio::OpenError:
        return QStringLiteral("The audio input could not be opened.");
    case QAudio::IOError:
        return QStringLiteral("The audio input stopped delivering audio.");
    case QAudio::UnderrunError:
        return QStringLiteral("The audio input ran out of data.");
    case QAudio::FatalError:
        return QStringLiteral("The audio input failed.");
    }
    // NoError lands here too, for a source that stopped without reporting an error.
    return QStringLiteral("The audio input could not be started.");
}

// Qt's thread priorities change nothing under Linux's default scheduler:
// the capture thread asks for round-robin real time, which the system grants
// without privileges where RLIMIT_RTPRIO allows it (the audio group on many
// desktops). Otherwise it stays an ordinary thread and the audio server's
// buffer rides out the wait.
void requestRealTime()
{
    sched_param param{};
    // The lowest round-robin priority is enough to run ahead of every ordinary thread.
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    // pthread_setschedparam returns the error number instead of setting errno, hence
    // strerror(failure).
    const int failure = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    if (failure == 0)
        qCInfo(lcSpeechCapture, "the capture thread runs in real time");
    else
        qCInfo(lcSpeechCapture, "the capture thread runs at normal priority: %s", std::strerror(failure));
}

} // namespace

QtAudioInput::QtAudioInput()
{
    m_thread.setObjectName(QStringLiteral("AudioInput"));
    m_audioThreadContext = new QObject;
    m_audioThreadContext->moveToThread(&m_thread);
    // The receiver lives on m_thread, so requestRealTime runs there and pthread_self() is the
    // capture thread.
    QObject::connect(&m_thread, &QThread::started, m_audioThreadContext, requestRealTime);
    // The destructor's quit and wait let this deferred deletion of the context run as the thread
    // ends.
    QObject::connect(&m_thread, &QThread::finished, m_audioThreadContext, &QObject::deleteLater);
    m_thread.start();
}

QtAudioInput::~QtAudioInput()
{
    // The tap goes first, so no delivery reaches it while the source is being stopped.
    removeTap();
    stop();
    m_thread.quit();
    m_thread.wait();
}

AudioInput::Format QtAudioInput::inputFormat() const
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return {};
    const QAudioFormat preferred = device.preferredFormat();
    return Format{double(preferred.sampleRate()), preferred.channelCount()};
}

void QtAudioInput::installTap(int frameCount, Format format, Tap tap)
{
    QMutexLocker lock(&m_tapMutex);
    m_frameCount = frameCount;
    m_tapFormat = format;
    m_tap = std::move(tap);
    // This destroys the chunker, so deliver ignores audio until start builds one for the new frame
    // count and format.
    m_chunker.reset();
}

void QtAudioInput::removeTap()
{
    QMutexLocker lock(&m_tapMutex);
    m_tap = nullptr;
    m_chunker.reset();
}

void QtAudioInput::deliver(const char *data, qsizetype size)
{
    QMutexLocker lock(&m_tapMutex);
    if (m_tap && m_chunker)
        m_chunker->write(data, size, m_tap);
}

std::optional<QString> QtAudioInput::start()
{
    // A second start while running changes nothing, even if the tap's format has changed since.
    if (m_running)
        return std::nullopt;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return QStringLiteral("No audio input device was found.");

    Format format;
    {
        QMutexLocker lock(&m_tapMutex);
        format = m_tapFormat;
    }
    // A tap without a usable rate or channel count gets the device's preferred format.
    if (format.sampleRate <= 0 || format.channelCount <= 0) {
        const QAudioFormat preferred = device.preferredFormat();
        format = Format{double(preferred.sampleRate()), preferred.channelCount()};
    }
    QAudioFormat audioFormat;
    audioFormat.setSampleRate(int(format.sampleRate));
    audioFormat.setChannelCount(format.channelCount);
    audioFormat.setSampleFormat(QAudioFormat::Float);
    // Int16 is taken without a second support check. The chunker is told which sample type it
    // receives.
    if (!device.isFormatSupported(audioFormat))
        audioFormat.setSampleFormat(QAudioFormat::Int16);
    const auto sampleType = audioFormat.sampleFormat() == QAudioFormat::Float ? AudioFrameChunker::SampleType::float32
                                                                              : AudioFrameChunker::SampleType::int16;
    {
        QMutexLocker lock(&m_tapMutex);
        // The chunker exists before the source starts, so the first delivery finds it.
        m_chunker =
            std::make_unique<AudioFrameChunker>(m_frameCount, format.sampleRate, format.channelCount, sampleType);
    }

    std::optional<QString> failure;
    // Blocking is what lets the lambda capture locals by reference. It returns only after the
    // lambda ran. Calling it from m_thread itself would deadlock.
    QMetaObject::invokeMethod(
        m_audioThreadContext,
        [&] {
            m_source = new QAudioSource(device, audioFormat);
            // About four tap buffers of room, so a busy moment loses nothing.
            m_source->setBufferSize(qsizetype(m_frameCount) * 4 * audioFormat.bytesPerFrame());
            m_sink = new TapDevice(*this);
            m_sink->open(QIODevice::WriteOnly);
            // With m_source as context, the connection ends with the source. It clears m_running
            // when the source stops by itself, for example when the device goes away.
            QObject::connect(m_source, &QAudioSource::stateChanged, m_source, [this](QAudio::State state) {
                if (state == QAudio::StoppedState)
                    m_running = false;
            });
            m_source->start(m_sink);
            // A failed start is cleaned up here on the audio thread before the blocking call
            // returns.
            if (m_source->error() != QAudio::NoError || m_source->state() == QAudio::StoppedState) {
                failure = describe(m_source->error());
                stopOnAudioThread();
                return;
            }
            m_running = true;
        },
        Qt::BlockingQueuedConnection);
    return failure;
}

void QtAudioInput::stopOnAudioThread()
{
    if (m_source) {
        // Disconnecting before stop keeps the stateChanged handler from running during teardown.
        m_source->disconnect();
        m_source->stop();
        delete m_source;
        m_source = nullptr;
    }
    delete m_sink;
    m_sink = nullptr;
    m_running = false;
}

void QtAudioInput::stop()
{
    QMetaObject::invokeMethod(
        m_audioThreadContext, [this] { stopOnAudioThread(); }, Qt::BlockingQueuedConnection);
    QMutexLocker lock(&m_tapMutex);
    if (m_chunker)
        m_chunker->reset();
}

bool QtAudioInput::isRunning() const
{
    // The atomic is written on the audio thread and read from any thread.
    return m_running;
}
