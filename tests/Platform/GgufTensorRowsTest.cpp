#include "Platform/Qwen3Tts/GgufTensorRows.h"

#include "Platform/EngineError.h"
#include "models/GgufPointers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A GGUF file holding one F32 tensor `token_embd.weight` of `rows` rows of
// `length` values, row r's values all r, and `extra` bytes after it (negative:
// cut short by that many). With `headerOnly`, only the header is written, as
// a crafted file announces a table it does not hold.
void writeTable(const QString &path, int64_t length, int64_t rows, bool headerOnly, qint64 extra = 0)
{
    const size_t bytes = headerOnly ? 0 : size_t(length * rows) * sizeof(float);
    GgmlPointer ggml(ggml_init({ggml_tensor_overhead() + bytes, nullptr, /*no_alloc=*/headerOnly}));
    ggml_tensor *table = ggml_new_tensor_2d(ggml.get(), GGML_TYPE_F32, length, rows);
    ggml_set_name(table, "token_embd.weight");
    if (!headerOnly) {
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t i = 0; i < length; ++i)
                static_cast<float *>(table->data)[r * length + i] = float(r);
    }
    GgufPointer gguf(gguf_init_empty());
    gguf_set_val_str(gguf.get(), "general.architecture", "qwen3tts");
    gguf_add_tensor(gguf.get(), table);
    ASSERT_TRUE(gguf_write_to_file(gguf.get(), QFile::encodeName(path).constData(), headerOnly));
    QFile file(path);
    ASSERT_TRUE(file.resize(file.size() + extra));
}

} // namespace

// A table the file holds whole reads by rows; one whose header announces
// more than the file holds is refused with the reason, also where its size
// overflows what 64 bits count.
TEST(GgufTensorRows, ATableLargerThanItsFileIsRefusedWithItsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("talker.gguf"));

    writeTable(path, 8, 5, false);
    GgufTensorRows rows(path, "token_embd.weight");
    EXPECT_EQ(rows.rowLength(), 8);
    EXPECT_EQ(rows.rowCount(), 5);
    EXPECT_EQ(rows.row(4), std::vector<float>(8, 4.0f));
    EXPECT_THROW(rows.row(5), EngineError);

    const struct {
        const char *name;
        int64_t length;
        int64_t rows;
        bool headerOnly;
        qint64 extra;
    } cases[] = {
        // Its bytes (2^61 + 32 a row, five rows) overflow a signed 64-bit product.
        {"rows of 2^59 + 8 values", (int64_t(1) << 59) + 8, 5, true, 0},
        {"2^58 rows of 8 values", 8, int64_t(1) << 58, true, 0},
        {"a row longer than the file", 1 << 20, 2, true, 0},
        {"cut short by a byte", 8, 5, false, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeTable(path, c.length, c.rows, c.headerOnly, c.extra);
        try {
            GgufTensorRows crafted(path, "token_embd.weight");
            ADD_FAILURE() << "taken as " << crafted.rowCount() << " rows of " << crafted.rowLength() << " values";
        } catch (const EngineError &error) {
            EXPECT_EQ(error.description().toStdString(),
                      QStringLiteral("%1 cannot be read: it ends inside its tensor token_embd.weight.")
                          .arg(path)
                          .toStdString());
            EXPECT_TRUE(error.isPermanent());
        }
    }
}
