#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/LlamaRuntime.h"
#include "Platform/Llama/LlamaTokenizer.h"
#include "Platform/Llama/LlamaTokenizerLoader.h"
#include "Platform/ModelFileCheck.h"

#include "Platform/EngineError.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/ModelManifest.h"
#include "models/QwenModelWriter.h"
#include "models/TinyModel.h"
#include "support/FakeModelHub.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gguf.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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

// The text of a file the engine refused or ended on: it names the engine's reason.
bool isEngineRefusal(const QString &description)
{
    static const QString start = QStringLiteral("The language model could not run on this computer: the engine ");
    return description.startsWith(start) && description.size() > start.size() + 8;
}

struct Case {
    const char *name;
    Edit edit;
    bool vocabularyReadable = true; // a tokenizer's load reads it
};

} // namespace

// Metadata on which llama.cpp asserts (or divides by zero) instead of
// refusing the file: each is refused with the engine's reason, and this
// process lives on to load the next.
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
        if (cases[i].vocabularyReadable) {
            EXPECT_NO_THROW(LlamaTokenizer::fromFile(file));
        } else {
            try {
                LlamaTokenizer::fromFile(file);
                ADD_FAILURE() << "the tokenizer was read";
            } catch (const EngineError &error) {
                EXPECT_TRUE(isEngineRefusal(error.description())) << error.what();
            }
        }
        try {
            LlamaModel model(file, nullptr);
            ADD_FAILURE() << "the model was loaded";
        } catch (const EngineError &error) {
            EXPECT_TRUE(isEngineRefusal(error.description())) << error.what();
        }
    }
    // The intact model still loads after them.
    EXPECT_NO_THROW(LlamaModel(TinyModel::file(), LlamaTokenizer::fromFile(TinyModel::file())));
}

namespace {

// The folder the downloader "fetched".
class FolderDownloader final : public LanguageModelRuntime::Downloader {
public:
    explicit FolderDownloader(QString folder)
        : m_folder(std::move(folder))
    {
    }
    QString download(const QString &, const QString &, const QStringList &,
                     const LanguageModelRuntime::ProgressHandler &) override
    {
        return m_folder;
    }

private:
    QString m_folder;
};

std::shared_ptr<LanguageModelRuntime::Model> loadFrom(const QString &folder)
{
    FolderDownloader downloader(folder);
    LlamaTokenizerLoader loader;
    return LlamaRuntime().load({"tester/crafted", "main", {"*.gguf"}, ""}, downloader, loader, {});
}

void setCounts(gguf_context *metadata, const char *key, std::vector<int32_t> values)
{
    gguf_set_arr_data(metadata, (std::string("qwen35.") + key).c_str(), GGUF_TYPE_INT32, values.data(), values.size());
}

QwenModelWriter::Shape shaped(const std::function<void(QwenModelWriter::Shape &)> &change)
{
    QwenModelWriter::Shape shape = QwenModelWriter::tiny();
    change(shape);
    return shape;
}

enum class Outcome {
    answers, // a sound model after all
    refusedByTheEngine, // the engine refused or ended on it: told with its reason
    outOfTime, // the check ran out of time on it: refused, checked again next time
};

struct CraftedCase {
    const char *name;
    QwenModelWriter::Shape shape;
    QwenModelWriter::MetadataEdit edit;
    Outcome outcome;
};

// The first `count` entries of a string array of the metadata.
void keepFirst(gguf_context *metadata, const char *key, size_t count)
{
    const int64_t id = gguf_find_key(metadata, key);
    std::vector<std::string> values;
    for (size_t i = 0; i < count; ++i)
        values.emplace_back(gguf_get_arr_str(metadata, id, i));
    std::vector<const char *> pointers;
    for (const std::string &value : values)
        pointers.push_back(value.c_str());
    gguf_set_arr_str(metadata, key, pointers.data(), pointers.size());
}

std::vector<CraftedCase> craftedCases()
{
    using Shape = QwenModelWriter::Shape;
    const auto tiny = QwenModelWriter::tiny();
    return {
        {"an odd number of rotary dimensions", tiny, [](gguf_context *m) { setCount(m, "rope.dimension_count", 7); },
         Outcome::refusedByTheEngine},
        {"more rotary dimensions than a head has", tiny,
         [](gguf_context *m) { setCount(m, "rope.dimension_count", 4096); }, Outcome::refusedByTheEngine},
        {"rotary sections larger than the head", tiny,
         [](gguf_context *m) {
             setCounts(m, "rope.dimension_sections", {1000, 1000, 1000, 0});
         },
         Outcome::refusedByTheEngine},
        {"a negative rotary section", tiny,
         [](gguf_context *m) {
             setCounts(m, "rope.dimension_sections", {-4, 4, 2, 0});
         },
         Outcome::answers},
        {"no rotary dimensions (the engine computes for ever)", tiny,
         [](gguf_context *m) { setCount(m, "rope.dimension_count", 0); }, Outcome::outOfTime},
        {"query heads that the key heads do not divide",
         shaped([](Shape &s) { s.heads = 3; }),
         {},
         Outcome::refusedByTheEngine},
        {"four query heads a key head", shaped([](Shape &s) { s.heads = 8; }), {}, Outcome::answers},
        {"delta-net value heads that the key heads do not divide",
         shaped([](Shape &s) {
             s.keyHeads = 3;
             s.valueHeads = 4;
         }),
         {},
         Outcome::refusedByTheEngine},
        {"a convolution of one step", shaped([](Shape &s) { s.convKernel = 1; }), {}, Outcome::answers},
        {"no full-attention layer among the blocks",
         shaped([](Shape &s) { s.fullAttentionInterval = 3; }),
         {},
         Outcome::refusedByTheEngine},
        {"more blocks than tensors", tiny, [](gguf_context *m) { setCount(m, "block_count", 3); },
         Outcome::refusedByTheEngine},
        {"experts in a model without expert tensors", tiny,
         [](gguf_context *m) {
             setCount(m, "expert_count", 4);
             setCount(m, "expert_used_count", 2);
         },
         Outcome::answers},
        {"more experts used than there are", tiny,
         [](gguf_context *m) {
             setCount(m, "expert_count", 2);
             setCount(m, "expert_used_count", 3);
         },
         Outcome::refusedByTheEngine},
        {"more embedding rows than tokens", tiny, [](gguf_context *m) { keepFirst(m, "tokenizer.ggml.tokens", 1000); },
         Outcome::refusedByTheEngine},
        {"a vocabulary of a thousand tokens", shaped([](Shape &s) { s.vocabulary = 1000; }), {}, Outcome::answers},
    };
}

// "no rotary dimensions (…)" → "NoRotaryDimensions…", for the case's name.
std::string testName(const char *name)
{
    std::string result;
    bool capital = true;
    for (const char *c = name; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
            capital = true;
            continue;
        }
        result += capital ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
        capital = false;
    }
    return result;
}

void PrintTo(const CraftedCase &c, std::ostream *out)
{
    *out << c.name;
}

class CraftedModel : public testing::TestWithParam<CraftedCase> {};

} // namespace

// Files written whole, most with tensors that match what their metadata
// says, whose sizes llama.cpp reads without a word and then asserts on,
// faults on or hangs in once it computes (or as it makes a context): the
// runtime's load refuses each (with the engine's reason where the engine
// refused or ended on it) and keeps the file, and this process lives on.
// Sound variations of the shape pass and answer.
TEST_P(CraftedModel, IsRefusedByTheRuntimesLoadUnlessItIsSound)
{
    const CraftedCase &c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString model = folder.filePath(QStringLiteral("model.gguf"));
    QwenModelWriter::write(TinyModel::vocabularyFile(), model, c.shape, 7, c.edit);
    if (c.outcome == Outcome::answers) {
        std::shared_ptr<LanguageModelRuntime::Model> loaded;
        ASSERT_NO_THROW(loaded = loadFrom(folder.path()));
        std::atomic_bool cancelled{false};
        bool ended = false;
        GenerationSettings settings;
        settings.maxContextTokens = 96;
        loaded->openSession(std::nullopt, settings, std::nullopt)
            ->stream(
                "Hello", [&](const LanguageModelEvent &e) { ended |= e.kind == LanguageModelEvent::Kind::info; },
                cancelled);
        EXPECT_TRUE(ended);
        return;
    }
    try {
        loadFrom(folder.path());
        ADD_FAILURE() << "the model was loaded";
    } catch (const EngineError &error) {
        if (c.outcome == Outcome::outOfTime)
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("The check of %1 did not finish: ").arg(model)))
                << error.what();
        else
            EXPECT_TRUE(isEngineRefusal(error.description())) << error.what();
    }
    EXPECT_TRUE(QFileInfo::exists(model));
}

INSTANTIATE_TEST_SUITE_P(LlamaModelCheck, CraftedModel, testing::ValuesIn(craftedCases()),
                         [](const testing::TestParamInfo<CraftedCase> &info) { return testName(info.param.name); });

// What ended the check tells whether the file is to blame: the engine's
// refusal and its assertions and faults are; a kill from outside (the kernel
// short of memory), a lack of memory for the weights and a check that made
// no progress are not, and such a copy is kept.
TEST(LlamaModelCheck, OnlyWhatTheEngineDidCountsAgainstTheFile)
{
    const struct {
        const char *name;
        const char *script;
        std::optional<bool> fileAtFault; // none: it passes
    } cases[] = {
        {"passed", "exit 0", std::nullopt},
        {"refused by the engine", "exit 1", true},
        {"an assertion", "kill -ABRT $$", true},
        {"a fault", "kill -SEGV $$", true},
        {"a division by zero", "kill -FPE $$", true},
        {"killed from outside", "kill -KILL $$", false},
        {"no memory for the weights", "exit 3", false},
        {"no progress", "exec sleep 60", false},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("model.gguf");
    writeEdited(file, [](gguf_context *) {});
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString checker = folder.filePath(QStringLiteral("check-%1").arg(i));
        QFile script(checker);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\n") + cases[i].script + "\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        ModelFileCheck check(checker, ModelFileCheck::Limits{1000, 1000});
        try {
            check.check(file, ModelFileCheck::Part::model);
            EXPECT_FALSE(cases[i].fileAtFault) << "passed";
        } catch (const ModelFileCheck::Refused &refusal) {
            ASSERT_TRUE(cases[i].fileAtFault) << "refused";
            EXPECT_EQ(refusal.fileAtFault(), *cases[i].fileAtFault);
            EXPECT_EQ(refusal.isPermanent(), *cases[i].fileAtFault) << "a file at fault fails the same way again";
            if (*cases[i].fileAtFault)
                EXPECT_TRUE(isEngineRefusal(refusal.description())) << refusal.what();
            else if (std::string(cases[i].name) == "no progress")
                EXPECT_TRUE(
                    refusal.description().startsWith(QStringLiteral("The check of %1 did not finish: ").arg(file)))
                    << refusal.what();
            else
                EXPECT_EQ(refusal.description(), QStringLiteral("The file %1 could not be read.").arg(file));
        }
    }
}

namespace {

// Whether process `pid` has ended (a zombie has).
bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

// A quit ends the process at once (std::_Exit), maybe while a check is under
// way: the check ends with it instead of computing on, unseen, for up to its
// time limit.
TEST(LlamaModelCheck, ACheckUnderWayEndsWithTheProcess)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("model.gguf"));
    writeEdited(file, [](gguf_context *) {});
    const QString pidFile = folder.filePath(QStringLiteral("checker.pid"));
    const QString checker = folder.filePath(QStringLiteral("check"));
    QFile script(checker);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("#!/bin/sh\necho $$ > '%1.new'\nmv '%1.new' '%1'\nexec sleep 600\n").arg(pidFile).toLocal8Bit());
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    // A process of its own checks on a thread of its own, as the model's
    // load does, and quits as soon as the checker runs.
    const pid_t application = ::fork();
    ASSERT_GE(application, 0);
    if (application == 0) {
        std::thread([checker, file] {
            try {
                ModelFileCheck(checker, ModelFileCheck::Limits{600'000, 600'000})
                    .check(file, ModelFileCheck::Part::model);
            } catch (const std::exception &) {
            }
        }).detach();
        for (int wait = 0; wait < 6000 && !QFile::exists(pidFile); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::_Exit(QFile::exists(pidFile) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(application, &status, 0), application);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QFile written(pidFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const qint64 pid = written.readAll().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    // Its sleep has ten minutes to go: ended now, it was ended.
    const bool ended = QTest::qWaitFor([pid] { return hasEnded(pid); }, 60000);
    if (!ended)
        ::kill(pid_t(pid), SIGKILL);
    EXPECT_TRUE(ended) << "the checker computes on after its application has gone";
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

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A model folder as a download leaves it, and a checker that counts its runs
// before it hands over to the real one. Each ModelFileCheck object stands
// for one launch: it knows only what the record tells it.
class RecordedModelCheck : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_FALSE(ModelFileCheck::installedChecker().isEmpty());
        QFile script(checker());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexec '%2' \"$@\"\n")
                         .arg(dir.filePath("runs"), ModelFileCheck::installedChecker())
                         .toLocal8Bit());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    QString checker() const { return dir.filePath("counting-check"); }
    QString folder() const { return dir.filePath("Models/owner/model"); }
    QString model() const { return folder() + "/model.gguf"; }
    int runs() const { return int(contents(dir.filePath("runs")).count('\n')); }

    // Puts the tiny model, edited, in the folder in place of what was there.
    void install(const Edit &edit)
    {
        writeEdited(model() + ".new", edit);
        QFile::remove(model());
        ASSERT_TRUE(QFile::rename(model() + ".new", model()));
        writeManifest();
    }
    // A manifest that lists the model file as verified.
    void writeManifest()
    {
        const QByteArray content = contents(model());
        ModelManifest manifest;
        manifest.files = {{"model.gguf", content.size(),
                           QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(),
                           FileIdentity::of(model())}};
        manifest.write(folder());
    }
    bool passes(ModelFileCheck::Part part) { return refusal(part).isEmpty(); }
    // What a launch's check of the model tells; empty when it passes.
    QString refusal(ModelFileCheck::Part part, const QString &file = {})
    {
        ModelFileCheck launch(checker());
        try {
            launch.check(file.isEmpty() ? model() : file, part);
            return {};
        } catch (const EngineError &error) {
            return error.description();
        }
    }

    QTemporaryDir dir;
};

TEST_F(RecordedModelCheck, ALaterLaunchChecksOnlyAFileThatChanged)
{
    install([](gguf_context *) {});
    EXPECT_TRUE(passes(ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 1);
    // Unchanged: neither the model nor its vocabulary is checked again.
    EXPECT_TRUE(passes(ModelFileCheck::Part::vocabulary));
    EXPECT_TRUE(passes(ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 1);
    // The manifest reads as before, with its files intact.
    std::optional<ModelManifest> manifest = ModelManifest::read(folder());
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->confirm(folder()));

    // Touched: checked once more, then taken as it is.
    QFile file(model());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(passes(ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 2);
    EXPECT_TRUE(passes(ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 2);

    // Replaced by a file the engine would end on: refused, and the refusal
    // recorded with the engine's reason, so a later launch tells it again
    // without a check.
    install([](gguf_context *m) { setCount(m, "block_count", 0); });
    const QString first = refusal(ModelFileCheck::Part::model);
    EXPECT_TRUE(isEngineRefusal(first)) << first.toStdString();
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(refusal(ModelFileCheck::Part::model), first);
    EXPECT_EQ(runs(), 3);
    const QByteArray record = contents(folder() + "/" + ModelManifest::fileName);
    EXPECT_FALSE(record.contains(ModelManifest::passedChecksField));
    EXPECT_TRUE(record.contains(ModelManifest::refusedChecksField));

    // Another build of the checker judges it anew.
    QFile program(checker());
    ASSERT_TRUE(program.open(QIODevice::ReadWrite));
    ASSERT_TRUE(program.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    program.close();
    EXPECT_EQ(refusal(ModelFileCheck::Part::model), first);
    EXPECT_EQ(runs(), 4);
}

// A file of a vocabulary alone passes as one and is recorded as one only.
TEST_F(RecordedModelCheck, AVocabularyPassIsNoModelPass)
{
    const QString vocabulary = QStringLiteral(PONDERLY_LLAMA_MODELS_DIR "/ggml-vocab-qwen35.gguf");
    ASSERT_TRUE(QFile::copy(vocabulary, model()));
    writeManifest();

    EXPECT_TRUE(passes(ModelFileCheck::Part::vocabulary));
    EXPECT_EQ(runs(), 2); // as a model (refused), then as a vocabulary
    EXPECT_TRUE(passes(ModelFileCheck::Part::vocabulary));
    EXPECT_EQ(runs(), 2);
    EXPECT_FALSE(passes(ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 2) << "its refusal as a model is recorded";
}

// A file that no manifest lists has nowhere to be recorded.
TEST_F(RecordedModelCheck, AFileOutsideAModelFolderIsCheckedAtEveryLaunch)
{
    writeEdited(model(), [](gguf_context *) {});
    EXPECT_TRUE(passes(ModelFileCheck::Part::model));
    EXPECT_TRUE(passes(ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 2);
    EXPECT_FALSE(QFile::exists(folder() + "/" + ModelManifest::fileName));
}

// The record lives in the manifest the hub client wrote: the snapshot it
// keeps is still complete, and the next launch neither downloads nor checks.
TEST_F(RecordedModelCheck, TheHubsSnapshotStaysCompleteWithTheRecord)
{
    FakeModelHub hub;
    hub.addFile("owner/model", "model.gguf", contents(TinyModel::file()));
    const auto snapshot = [&] {
        NetworkModelHubClient client(dir.path(), hub.endpoint());
        return client.snapshot("owner/model", "main", {"model.gguf"}, {}) + "/model.gguf";
    };
    const QString file = snapshot();
    ModelFileCheck first(checker());
    EXPECT_NO_THROW(first.check(file, ModelFileCheck::Part::model));
    EXPECT_TRUE(
        contents(QFileInfo(file).path() + "/" + ModelManifest::fileName).contains(ModelManifest::passedChecksField));

    hub.clearRequests();
    EXPECT_EQ(snapshot(), file);
    EXPECT_EQ(hub.downloadRequests("model.gguf"), 0);
    ModelFileCheck second(checker());
    EXPECT_NO_THROW(second.check(file, ModelFileCheck::Part::model));
    EXPECT_EQ(runs(), 1);
}

// A file the engine refused that the hub still lists as it is stays, and is
// told from the record: the hub is asked for its listing, not for the file
// (and offline the refusal stands). Once the hub lists another, that one is
// fetched and checked.
TEST_F(RecordedModelCheck, ARefusedFileIsFetchedAgainOnlyWhenTheHubChangedIt)
{
    const QString crafted = dir.filePath("crafted.gguf");
    writeEdited(crafted, [](gguf_context *m) { setCount(m, "block_count", 0); });
    FakeModelHub hub;
    hub.addFile("owner/model", "model.gguf", contents(crafted));
    const auto snapshot = [&](const QString &endpoint) {
        NetworkModelHubClient client(dir.path(), endpoint);
        return client.snapshot("owner/model", "main", {"model.gguf"}, {}) + "/model.gguf";
    };
    const QString file = snapshot(hub.endpoint());
    const QString refused = refusal(ModelFileCheck::Part::model, file);
    EXPECT_TRUE(isEngineRefusal(refused)) << refused.toStdString();
    EXPECT_EQ(runs(), 1);

    hub.clearRequests();
    EXPECT_EQ(snapshot(hub.endpoint()), file);
    EXPECT_FALSE(hub.requests().isEmpty()) << "the listing is asked for";
    EXPECT_EQ(hub.downloadRequests("model.gguf"), 0);
    EXPECT_EQ(snapshot(QStringLiteral("http://127.0.0.1:1")), file) << "offline";
    EXPECT_EQ(refusal(ModelFileCheck::Part::model, file), refused);
    EXPECT_EQ(runs(), 1);

    hub.addFile("owner/model", "model.gguf", contents(TinyModel::file()));
    hub.clearRequests();
    EXPECT_EQ(snapshot(hub.endpoint()), file);
    EXPECT_GT(hub.downloadRequests("model.gguf"), 0) << "the file the hub changed";
    EXPECT_EQ(refusal(ModelFileCheck::Part::model, file), QString());
    EXPECT_EQ(runs(), 2);
}

// A snapshot whose other file is verified again, or fetched again, keeps the
// model's record: the launch after it does not check the model again.
TEST_F(RecordedModelCheck, ASnapshotVerifiedAgainKeepsTheRecord)
{
    FakeModelHub hub;
    hub.addFile("owner/model", "model.gguf", contents(TinyModel::file()));
    hub.addFile("owner/model", "notes.txt", "notes\n", false);
    const struct {
        const char *name;
        std::function<void(QFile &)> change;
        bool fetchedAgain;
    } cases[] = {
        {"touched: hashed again",
         [](QFile &notes) {
             EXPECT_TRUE(
                 notes.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
         },
         false},
        {"damaged: fetched again", [](QFile &notes) { EXPECT_EQ(notes.write("N"), 1); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        const auto snapshot = [&] {
            NetworkModelHubClient client(base.path(), hub.endpoint());
            return client.snapshot("owner/model", "main", {"model.gguf", "notes.txt"}, {});
        };
        const QString folder = snapshot();
        const int before = runs();
        ModelFileCheck first(checker());
        EXPECT_NO_THROW(first.check(folder + "/model.gguf", ModelFileCheck::Part::model));
        ASSERT_EQ(runs(), before + 1);

        QFile notes(folder + "/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::ReadWrite));
        c.change(notes);
        notes.close();
        hub.clearRequests();
        EXPECT_EQ(snapshot(), folder);
        EXPECT_EQ(hub.downloadRequests("notes.txt") > 0, c.fetchedAgain);
        EXPECT_EQ(hub.downloadRequests("model.gguf"), 0);
        ModelFileCheck next(checker());
        EXPECT_NO_THROW(next.check(folder + "/model.gguf", ModelFileCheck::Part::model));
        EXPECT_EQ(runs(), before + 1);
    }
}

} // namespace
