/*
 * Converts each incoming buffer to mono at the target rate through libsamplerate, keeping one
 * filter state across calls so that a stream cut into buffers is filtered continuously. convert
 * checks the input rate, makes a new state when there is none or the input rate changed, averages
 * the channels into one, then calls src_process until all input is used. Any failure returns
 * nothing, and a failed src_process also drops the state so that the next call starts a new one.
 */
#include "Platform/Resampler.h"

#include <samplerate.h>

#include <cmath>

Resampler::Resampler(double targetRate)
    : m_targetRate(targetRate)
{
}

Resampler::~Resampler()
{
    if (m_state)
        src_delete(m_state);
}

std::optional<AudioBuffer> Resampler::convert(const AudioBuffer &input)
{
    const int channels = input.channelCount();
    if (!(input.sampleRate > 0) || !std::isfinite(input.sampleRate) || channels == 0)
        return std::nullopt;
    // For example, 48000 Hz input to a 16000 Hz target gives a ratio of 1/3, and 8000 Hz gives 2;
    // src_is_valid_ratio turns away ratios libsamplerate cannot handle.
    const double ratio = m_targetRate / input.sampleRate;
    if (!src_is_valid_ratio(ratio))
        return std::nullopt;

    // A change of input rate drops the old filter history; otherwise the state and its buffered
    // samples carry over to this buffer.
    if (!m_state || input.sampleRate != m_inputRate) {
        if (m_state)
            src_delete(m_state);
        int error = 0;
        m_state = src_new(SRC_SINC_FASTEST, 1, &error);
        if (!m_state)
            return std::nullopt;
        m_inputRate = input.sampleRate;
    }

    // Down-mix first: the recognizer hears one channel, and filtering one
    // channel instead of several is cheaper.
    const qsizetype frames = input.frameCount();
    std::vector<float> mono(size_t(frames), 0.0f);
    for (const auto &channel : input.channels) {
        // Channels of unequal length make the buffer inconsistent, so nothing is returned; the
        // filter state is kept.
        if (qsizetype(channel.size()) != frames)
            return std::nullopt;
        for (qsizetype i = 0; i < frames; ++i)
            mono[size_t(i)] += channel[size_t(i)];
    }
    if (channels > 1) {
        const float scale = 1.0f / float(channels);
        for (float &sample : mono)
            sample *= scale;
    }

    AudioBuffer output;
    output.sampleRate = m_targetRate;
    output.channels.resize(1);
    std::vector<float> &out = output.channels.front();
    // Room for the expected output plus 64 frames of slack; for example, 4800 frames at ratio 1/3
    // gives 1600 + 64 = 1664.
    out.resize(size_t(std::ceil(double(frames) * ratio)) + 64);

    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = long(frames);
    data.src_ratio = ratio;
    data.end_of_input = 0;
    long produced = 0;
    while (true) {
        data.data_out = out.data() + produced;
        data.output_frames = long(out.size()) - produced;
        if (src_process(m_state, &data) != 0) {
            src_delete(m_state);
            m_state = nullptr;
            return std::nullopt;
        }
        produced += data.output_frames_gen;
        data.data_in += data.input_frames_used;
        data.input_frames -= data.input_frames_used;
        // end_of_input stays 0, so the filter holds back its trailing samples for the next buffer,
        // which is why a call may produce no frames.
        if (data.input_frames <= 0)
            break;
        // Neither used input nor produced output means the output ran out of room, so it is
        // doubled before the next pass.
        if (data.output_frames_gen == 0 && data.input_frames_used == 0)
            out.resize(out.size() * 2);
    }
    out.resize(size_t(produced));
    return output;
}
