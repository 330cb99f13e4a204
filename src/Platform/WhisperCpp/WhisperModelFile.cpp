/*
 * Checks that a whisper.cpp model file is complete and structurally consistent before whisper.cpp
 * is given it. `verify` runs the cheap checks first (present, listed size, a listed checksum),
 * then the SHA-256 match, and last `verifyLayout`. `verifyLayout` walks the file in order: magic,
 * eleven header integers, mel filters, vocabulary, then tensor records up to the last byte.
 * `Reader` keeps this walk inside the file, turning any read or skip that would pass the end into
 * an `EngineError` that names the file.
 */
#include "Platform/WhisperCpp/WhisperModelFile.h"

#include "Platform/EngineError.h"
#include "Platform/FileVerification.h"

#include <QFile>
#include <QFileInfo>

#include <ggml.h>

namespace {

// Reads the file forward from its current position, failing before any read or skip that would
// pass the size taken when the reader was made.
class Reader {
public:
    Reader(QFile &file, const QString &name)
        : m_file(file)
        , m_name(name)
        , m_size(file.size())
    {
    }

    qint64 left() const { return m_size - m_file.pos(); }

    template <typename T> T read()
    {
        T value{};
        // A value read through here is always fully present, so the zero-initialisation above only
        // guards against a failed read.
        need(qint64(sizeof value));
        m_file.read(reinterpret_cast<char *>(&value), sizeof value);
        return value;
    }
    void skip(qint64 bytes)
    {
        need(bytes);
        // The seek only ever moves to a position `need` has already checked, at most the end of
        // the file.
        m_file.seek(m_file.pos() + bytes);
    }
    void need(qint64 bytes) const
    {
        // Rejecting negative counts catches lengths read from the file that come out negative.
        if (bytes < 0 || bytes > left())
            fail(QStringLiteral("it ends early"));
    }
    [[noreturn]] void fail(const QString &why) const
    {
        throw EngineError(QStringLiteral("%1 is damaged: %2.").arg(m_name, why));
    }

private:
    QFile &m_file;
    const QString m_name;
    const qint64 m_size;
};

// Of whisper.cpp's spectrum: 1 + its 400-sample window / 2.
constexpr int32_t frequencyBins = 201;

bool within(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

// ggml's own conversion aborts the process on a file type it has no weight
// type for, and whisper.cpp calls it with the file's value: only these pass.
bool hasWeightType(int32_t fileType)
{
    // The file type may carry a multiple of GGML_QNT_VERSION_FACTOR on top of the weight type, so
    // only the remainder is checked; the `h[10] >= 0` test before this call keeps the remainder
    // non-negative.
    switch (ggml_ftype(fileType % GGML_QNT_VERSION_FACTOR)) {
    case GGML_FTYPE_ALL_F32:
    case GGML_FTYPE_MOSTLY_F16:
    case GGML_FTYPE_MOSTLY_BF16:
    case GGML_FTYPE_MOSTLY_Q4_0:
    case GGML_FTYPE_MOSTLY_Q4_1:
    case GGML_FTYPE_MOSTLY_Q1_0:
    case GGML_FTYPE_MOSTLY_Q2_0:
    case GGML_FTYPE_MOSTLY_Q5_0:
    case GGML_FTYPE_MOSTLY_Q5_1:
    case GGML_FTYPE_MOSTLY_Q8_0:
    case GGML_FTYPE_MOSTLY_MXFP4:
    case GGML_FTYPE_MOSTLY_NVFP4:
    case GGML_FTYPE_MOSTLY_F8_E4M3:
    case GGML_FTYPE_MOSTLY_Q2_K:
    case GGML_FTYPE_MOSTLY_Q3_K:
    case GGML_FTYPE_MOSTLY_Q4_K:
    case GGML_FTYPE_MOSTLY_Q5_K:
    case GGML_FTYPE_MOSTLY_Q6_K:
    case GGML_FTYPE_MOSTLY_IQ2_XXS:
    case GGML_FTYPE_MOSTLY_IQ2_XS:
    case GGML_FTYPE_MOSTLY_IQ3_XXS:
    case GGML_FTYPE_MOSTLY_IQ1_S:
    case GGML_FTYPE_MOSTLY_IQ1_M:
    case GGML_FTYPE_MOSTLY_IQ4_NL:
    case GGML_FTYPE_MOSTLY_IQ4_XS:
    case GGML_FTYPE_MOSTLY_IQ3_S:
    case GGML_FTYPE_MOSTLY_IQ2_S:
        return true;
    default:
        return false;
    }
}

} // namespace

void WhisperModelFile::verifyLayout(const QString &path)
{
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw EngineError(QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString()));
    Reader in(file, name);
    // A wrong magic gets its own message, so a file of another kind is not reported as damaged.
    if (in.read<uint32_t>() != GGML_FILE_MAGIC)
        throw EngineError(QStringLiteral("%1 is not a speech model of the expected format.").arg(name));

    int32_t h[11];
    for (int32_t &value : h)
        value = in.read<int32_t>();
    // Only the fields named here enter cross-checks: heads must divide their state size, and the
    // text state must equal the audio state; the other fields are only range-checked.
    const int32_t vocabulary = h[0], audioState = h[2], audioHeads = h[3], textState = h[6], textHeads = h[7],
                  melBands = h[9];
    // whisper.cpp indexes its special tokens from 50256 up to the timestamps.
    const bool sane = within(vocabulary, 51864, 1 << 20) && within(h[1], 1, 1 << 16) && within(audioState, 1, 1 << 16)
                      && within(audioHeads, 1, audioState) && audioState % audioHeads == 0 && within(h[4], 1, 1024)
                      && within(h[5], 1, 1 << 16) && textState == audioState && within(textHeads, 1, textState)
                      && textState % textHeads == 0 && within(h[8], 1, 1024) && within(melBands, 1, 1024) && h[10] >= 0
                      && hasWeightType(h[10]);
    // Evaluating every bound before any later read means no count taken from the header is used
    // unchecked.
    if (!sane)
        in.fail(QStringLiteral("its dimensions make no model"));

    // whisper.cpp takes the filters' size from the file but computes with
    // 201 frequency bins (a 400-sample window) and with the mel bands the
    // encoder was made for: other counts read and write past its buffers.
    const int32_t mels = in.read<int32_t>();
    const int32_t bins = in.read<int32_t>();
    if (mels != melBands)
        in.fail(QStringLiteral("its mel filters have %1 bands for a model of %2").arg(mels).arg(melBands));
    if (bins != frequencyBins)
        in.fail(QStringLiteral("its mel filters have %1 frequency bins instead of %2").arg(bins).arg(frequencyBins));
    // The filters are `mels × bins` floats, for example 80 × 201 × 4 = 64320 bytes; the 64-bit
    // product cannot overflow, and `need` rejects a total past the end.
    in.skip(qint64(mels) * bins * qint64(sizeof(float)));

    const int32_t tokens = in.read<int32_t>();
    // At most one stored token for each vocabulary entry; zero passes.
    if (!within(tokens, 0, vocabulary))
        in.fail(QStringLiteral("its vocabulary makes no sense"));
    // Each token is a 32-bit byte length followed by that many bytes; reading the length as
    // unsigned and widening it means any huge length fails in `need` rather than wrapping.
    for (int32_t i = 0; i < tokens; ++i)
        in.skip(in.read<uint32_t>());

    int tensors = 0;
    // Tensors must fill the rest of the file exactly: a trailing fragment shorter than a tensor
    // header fails as an early end.
    while (in.left() > 0) {
        const int32_t dims = in.read<int32_t>();
        const int32_t nameLength = in.read<int32_t>();
        const int32_t type = in.read<int32_t>();
        if (!within(dims, 1, 4) || !within(nameLength, 1, 4096) || !within(type, 0, GGML_TYPE_COUNT - 1)
            || ggml_blck_size(ggml_type(type)) <= 0)
            in.fail(QStringLiteral("tensor %1 has a broken header").arg(tensors));
        // Unused dimensions stay 1, so the size product below stays correct for tensors with fewer
        // than four dimensions.
        int64_t ne[4] = {1, 1, 1, 1};
        for (int32_t d = 0; d < dims; ++d) {
            ne[d] = in.read<int32_t>();
            if (ne[d] <= 0)
                in.fail(QStringLiteral("tensor %1 has a broken shape").arg(tensors));
        }
        in.skip(nameLength);
        // Rows are stored in whole quantisation blocks, so the first dimension must be a multiple
        // of the block size for the row size to be exact.
        if (ne[0] % ggml_blck_size(ggml_type(type)) != 0)
            in.fail(QStringLiteral("tensor %1 has a broken shape").arg(tensors));
        // Computed in double so that large shapes cannot overflow; for example an F32 tensor of
        // 384 × 4 gives 1536 × 4 = 6144 bytes.
        const double bytes =
            double(ggml_row_size(ggml_type(type), ne[0])) * double(ne[1]) * double(ne[2]) * double(ne[3]);
        if (bytes > double(in.left()))
            in.fail(QStringLiteral("it ends early"));
        in.skip(qint64(bytes));
        ++tensors;
    }
    // A file with a valid header and vocabulary but no tensors still fails.
    if (tensors == 0)
        in.fail(QStringLiteral("it holds no weights"));
}

void WhisperModelFile::verify(const QString &path, const ModelHubFile &listed,
                              const std::optional<FileIdentity> &trusted)
{
    const QString name = QFileInfo(path).fileName();
    // The file's identity is read once and used both for the size check and by the checksum step.
    const std::optional<FileIdentity> identity = FileIdentity::of(path);
    if (!identity)
        throw EngineError(QStringLiteral("%1 is missing from the models folder.").arg(name));
    // The size is compared before any hashing, so a truncated download is reported without reading
    // its content.
    if (identity->size != listed.size)
        throw EngineError(QStringLiteral("%1 is damaged: it has %2 bytes instead of %3.")
                              .arg(name)
                              .arg(identity->size)
                              .arg(listed.size));
    // Without a listed checksum, the file is refused rather than accepted on its size alone.
    if (listed.sha256.isEmpty())
        throw EngineError(QStringLiteral("The model hub gave no checksum for %1.").arg(name));
    // The listed hash is lowercased for the comparison; `trusted` lets an unchanged file skip
    // rehashing.
    if (!FileVerification::confirm(path, {listed.size, listed.sha256.toLatin1().toLower(), {}}, trusted))
        throw EngineError(QStringLiteral("%1 is damaged: its checksum does not match the model hub's.").arg(name));
    // The layout walk runs only after the content matches the hub's, and it runs even when hashing
    // was skipped.
    verifyLayout(path);
}
