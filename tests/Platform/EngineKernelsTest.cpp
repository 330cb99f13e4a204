#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Rows of the weight matrix: a multiple of what every repacking and tiled
// kernel of ggml's CPU backend takes (8 rows interleaved, 32 for the tiles).
constexpr int64_t rows = 64;
// Two super-blocks of 256 per row, so that a row's blocks are walked.
constexpr int64_t depth = 512;

struct Product {
    std::vector<float> result;
    std::string weightBuffer; // where the weights went
};

// The extra buffer types the CPU device offers (repacked layouts, tiles),
// as llama.cpp asks for them.
std::vector<ggml_backend_buffer_type_t> extraBufferTypes(ggml_backend_dev_t device)
{
    std::vector<ggml_backend_buffer_type_t> types;
    auto get = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
        ggml_backend_reg_get_proc_address(ggml_backend_dev_backend_reg(device), "ggml_backend_dev_get_extra_bufts"));
    if (get) {
        for (ggml_backend_buffer_type_t *type = get(device); type && *type; ++type)
            types.push_back(*type);
    }
    return types;
}

// weights (rows × depth, of `type`) times input (depth × batch) on the CPU
// backend, the weights in the first buffer type whose kernels take the
// product, as llama.cpp places a model's weights.
Product multiply(ggml_type type, const std::vector<char> &weights, const std::vector<float> &input, int64_t batch)
{
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    ggml_backend_t backend = ggml_backend_cpu_init();
    ggml_backend_cpu_set_n_threads(backend, 4);

    const ggml_init_params params{ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
    ggml_context *weightContext = ggml_init(params);
    ggml_context *context = ggml_init(params);
    ggml_tensor *w = ggml_new_tensor_2d(weightContext, type, depth, rows);
    ggml_tensor *x = ggml_new_tensor_2d(context, GGML_TYPE_F32, depth, batch);
    ggml_tensor *y = ggml_mul_mat(context, w, x);

    ggml_backend_buffer_t weightBuffer = nullptr;
    for (ggml_backend_buffer_type_t candidate : extraBufferTypes(device)) {
        ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors_from_buft(weightContext, candidate);
        if (buffer && ggml_backend_dev_supports_op(device, y)) {
            weightBuffer = buffer;
            break;
        }
        if (buffer)
            ggml_backend_buffer_free(buffer);
        w->buffer = nullptr;
        w->data = nullptr;
    }
    if (!weightBuffer)
        weightBuffer = ggml_backend_alloc_ctx_tensors_from_buft(weightContext, ggml_backend_cpu_buffer_type());
    ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(context, backend);
    // Set after placing: a repacking buffer rearranges the rows as they come.
    ggml_backend_tensor_set(w, weights.data(), 0, weights.size());
    ggml_backend_tensor_set(x, input.data(), 0, input.size() * sizeof(float));

    ggml_cgraph *graph = ggml_new_graph(context);
    ggml_build_forward_expand(graph, y);
    Product product;
    product.weightBuffer = ggml_backend_buft_name(ggml_backend_buffer_get_type(weightBuffer));
    if (ggml_backend_graph_compute(backend, graph) == GGML_STATUS_SUCCESS) {
        product.result.resize(size_t(rows * batch));
        ggml_backend_tensor_get(y, product.result.data(), 0, product.result.size() * sizeof(float));
    }
    ggml_backend_buffer_free(buffer);
    ggml_backend_buffer_free(weightBuffer);
    ggml_free(context);
    ggml_free(weightContext);
    ggml_backend_free(backend);
    return product;
}

// 0 when the product matches the one of the dequantised weights in F32
// (within what quantising the input to 8 bits may cost), 1 otherwise.
int productMatches(ggml_type type, int64_t batch)
{
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> source(size_t(rows * depth));
    for (float &value : source)
        value = normal(random);
    std::vector<float> input(size_t(depth * batch));
    for (float &value : input)
        value = normal(random);
    std::vector<char> weights(ggml_row_size(type, depth) * rows);
    ggml_quantize_chunk(type, source.data(), weights.data(), 0, rows, depth, nullptr);
    std::vector<float> dequantised(source.size());
    if (type == GGML_TYPE_F32)
        dequantised = source;
    else
        ggml_get_type_traits(type)->to_float(weights.data(), dequantised.data(), rows * depth);

    const Product product = multiply(type, weights, input, batch);
    if (product.result.empty()) {
        std::fprintf(stderr, "the engine did not compute the product\n");
        return 1;
    }
    double error = 0;
    double magnitude = 0;
    for (int64_t b = 0; b < batch; ++b) {
        for (int64_t r = 0; r < rows; ++r) {
            double expected = 0;
            for (int64_t k = 0; k < depth; ++k)
                expected += double(dequantised[size_t(r * depth + k)]) * double(input[size_t(b * depth + k)]);
            const double got = product.result[size_t(b * rows + r)];
            if (!std::isfinite(got)) {
                std::fprintf(stderr, "a value is not finite (weights in %s)\n", product.weightBuffer.c_str());
                return 1;
            }
            error += (got - expected) * (got - expected);
            magnitude += expected * expected;
        }
    }
    // 8-bit inputs cost well under 1%; a wrong kernel is off by its whole size.
    const double relative = std::sqrt(error / magnitude);
    const double bound = type == GGML_TYPE_F32 ? 1e-4 : 0.02;
    std::fprintf(stderr, "weights in %s; relative error %.2g\n", product.weightBuffer.c_str(), relative);
    return relative <= bound ? 0 : 1;
}

struct Outcome {
    bool passed = false;
    std::string what;
};

// In a child process, so that a kernel that faults is a failure here.
Outcome inChild(ggml_type type, int64_t batch)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return {false, "no pipe"};
    const pid_t child = ::fork();
    if (child < 0)
        return {false, "no fork"};
    if (child == 0) {
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::close(pipeEnds[0]);
        std::_Exit(productMatches(type, batch));
    }
    ::close(pipeEnds[1]);
    std::string said;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return {false, "ended by signal " + std::to_string(WTERMSIG(status)) + ": " + said};
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, said};
}

} // namespace

// Every tensor type the models hold is multiplied on this machine's fastest
// kernels, both as a batch (a prompt, an encoder window: repacked and tiled
// products) and one column at a time (a generated token): a kernel that the
// engines' build turned on and that faults or computes garbage fails here.
TEST(EngineKernels, EveryTypeTheModelsHoldComputesOnThisMachine)
{
    const struct {
        ggml_type type;
        const char *heldBy;
    } types[] = {
        {GGML_TYPE_Q4_K, "the language model"}, {GGML_TYPE_Q6_K, "the language model"},
        {GGML_TYPE_Q8_0, "the language model"}, {GGML_TYPE_F32, "the language model"},
        {GGML_TYPE_Q5_1, "Whisper small.en"},   {GGML_TYPE_Q5_0, "Whisper large-v3-turbo"},
    };
    // 37 columns: tiles of 16 and groups of 4, and a remainder for the
    // one-column kernels beside them.
    bool inAnExtraBuffer = false;
    for (const int64_t batch : {int64_t(37), int64_t(1)}) {
        for (const auto &each : types) {
            SCOPED_TRACE(std::string(ggml_type_name(each.type)) + " (" + each.heldBy + "), batch "
                         + std::to_string(batch));
            const Outcome outcome = inChild(each.type, batch);
            EXPECT_TRUE(outcome.passed) << outcome.what;
            inAnExtraBuffer |= outcome.what.find("weights in CPU;") == std::string::npos;
        }
    }
    // Where the CPU offers repacked or tiled layouts, some type took one.
    const bool offered = !extraBufferTypes(ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU)).empty();
    EXPECT_EQ(inAnExtraBuffer, offered);
}

// ggml's AMX kernels fault on Q4_K_M matrices: the engines are built without them.
TEST(EngineKernels, TheEnginesHaveNoAMXKernels)
{
    EXPECT_EQ(ggml_cpu_has_amx_int8(), 0);
    ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
    for (ggml_backend_buffer_type_t type : extraBufferTypes(device))
        EXPECT_EQ(std::strstr(ggml_backend_buft_name(type), "AMX"), nullptr) << ggml_backend_buft_name(type);
}
