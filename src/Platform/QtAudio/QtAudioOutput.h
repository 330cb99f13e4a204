/*
 * Declares the player, whose sink and buffer are its QObject children and which ends every clip
 * through finish.
 */
#pragma once

#include "Platform/AudioOutput.h"

#include <QObject>
#include <QPointer>

class QAudioSink;
class QBuffer;

// AudioOutput on Qt Multimedia's QAudioSink, playing to the default device.
class QtAudioOutput final : public QObject, public AudioOutput {
    Q_OBJECT

public:
    explicit QtAudioOutput(QObject *parent = nullptr);
    ~QtAudioOutput() override;

    void play(AudioClip clip, Finished finished) override;
    void stop() override;

private:
    void finish(std::optional<QString> error);

    QAudioSink *m_sink = nullptr;
    QBuffer *m_buffer = nullptr;
    // Set while a clip is pending and emptied by finish, so each callback runs at most once.
    Finished m_finished;
};
