#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/LlamaTokenizer.h"

#include "Platform/EngineError.h"
#include "models/TinyModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gguf.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Edit = std::function<void(gguf_context *)>;

// The tiny model with its metadata edited; the tensor data is copied as it is
// (its offsets are relative to the data section, which an edit only moves).
void writeEdited(const QString &target, const Edit &edit)
{
    const QByteArray source = TinyModel::file().toLocal8Bit();
    gguf_context *raw = gguf_init_from_file(source.constData(), {true, nullptr});
    ASSERT_NE(raw, nullptr);
    std::unique_ptr<gguf_context, void (*)(gguf_context *)> metadata(raw, gguf_free);
    const size_t dataStart = gguf_get_data_offset(metadata.get());
    edit(metadata.get());

    ASSERT_TRUE(gguf_write_to_file(metadata.get(), target.toLocal8Bit().constData(), true));
    QFile in(TinyModel::file());
    QFile out(target);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::Append));
    ASSERT_TRUE(in.seek(qint64(dataStart)));
    ASSERT_EQ(out.write(in.readAll()), in.size() - qint64(dataStart));
}

void setCount(gguf_context *metadata, const char *key, uint32_t value)
{
    gguf_set_val_u32(metadata, (std::string("qwen35.") + key).c_str(), value);
}

struct Case {
    const char *name;
    Edit edit;
    bool vocabularyReadable = true; // a tokenizer's load reads it
};

} // namespace

// Metadata on which llama.cpp asserts (or divides by zero) instead of
// refusing the file: each is refused with the model's text, and this process
// lives on to load the next.
TEST(LlamaModelCheck, FilesThatEndTheEngineAreRefused)
{
    const std::vector<Case> cases = {
        {"two tokens with the same text",
         [](gguf_context *m) {
             const int64_t key = gguf_find_key(m, "tokenizer.ggml.tokens");
             std::vector<std::string> texts;
             for (size_t i = 0; i < gguf_get_arr_n(m, key); ++i)
                 texts.emplace_back(gguf_get_arr_str(m, key, i));
             texts[1] = texts[0];
             std::vector<const char *> pointers;
             for (const std::string &text : texts)
                 pointers.push_back(text.c_str());
             gguf_set_arr_str(m, "tokenizer.ggml.tokens", pointers.data(), pointers.size());
         },
         false},
        {"no layers", [](gguf_context *m) { setCount(m, "block_count", 0); }},
        {"more layers than the engine holds", [](gguf_context *m) { setCount(m, "block_count", 513); }},
        {"more prediction layers than layers", [](gguf_context *m) { setCount(m, "nextn_predict_layers", 3); }},
        {"an unknown classifier activation",
         [](gguf_context *m) { gguf_set_val_str(m, "qwen35.classifier.activation", "unknown"); }},
        {"a full-attention interval of zero", [](gguf_context *m) { setCount(m, "full_attention_interval", 0); }},
        {"no attention heads (refused by the engine itself)",
         [](gguf_context *m) { setCount(m, "attention.head_count", 0); }},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString file = folder.filePath(QStringLiteral("model-%1.gguf").arg(i));
        writeEdited(file, cases[i].edit);
        const QString expected = QStringLiteral("The language model in %1 could not be read.").arg(file);
        if (cases[i].vocabularyReadable) {
            EXPECT_NO_THROW(LlamaTokenizer::fromFile(file));
        } else {
            try {
                LlamaTokenizer::fromFile(file);
                ADD_FAILURE() << "the tokenizer was read";
            } catch (const EngineError &error) {
                EXPECT_EQ(error.description(), expected);
            }
        }
        try {
            LlamaModel model(file, nullptr);
            ADD_FAILURE() << "the model was loaded";
        } catch (const EngineError &error) {
            EXPECT_EQ(error.description(), expected);
        }
    }
    // The intact model still loads after them.
    EXPECT_NO_THROW(LlamaModel(TinyModel::file(), LlamaTokenizer::fromFile(TinyModel::file())));
}

// A file that changes after it passed is checked again.
TEST(LlamaModelCheck, AFileThatChangedIsCheckedAgain)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("model.gguf"));
    writeEdited(file, [](gguf_context *) {});
    EXPECT_NO_THROW(LlamaModel(file, nullptr));
    QFile::remove(file);
    writeEdited(file, [](gguf_context *m) { setCount(m, "block_count", 0); });
    EXPECT_THROW(LlamaModel(file, nullptr), EngineError);
}
