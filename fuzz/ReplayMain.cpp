// The driver of a fuzz target where libFuzzer is not available (the test suite's compiler): runs
// every file of the corpora given, then a fixed number of inputs made from them by small
// deterministic mutations. Takes libFuzzer's "-runs=N" and "-seed=N" so that one command line
// serves both drivers; other "-" options are ignored.
#include "ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional, as with libFuzzer: a target that defines it is set up once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<std::uint8_t>;

void run(const Input& input)
{
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

Input readFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One to four edits of the kinds that find parser faults: flipped bits, bytes set to edge
// values, bytes inserted, erased or repeated, a piece of another input spliced in.
Input mutate(Input input, const std::vector<Input>& corpus, std::mt19937& random)
{
    static const std::uint8_t edges[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '<', '>', '"', '[', '{', '}', ':', '\n', '9'};
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 7) {
        case 0:
            if (!input.empty())
                input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
            break;
        case 1:
            if (!input.empty())
                input[at] = edges[random() % sizeof edges];
            break;
        case 2:
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), 1 + random() % 8,
                         edges[random() % sizeof edges]);
            break;
        case 3:
            if (!input.empty())
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + 1 + random() % 16)));
            break;
        case 4:
            if (!input.empty() && input.size() < (1u << 20)) {
                const std::size_t length = std::min<std::size_t>(input.size() - at, 1 + random() % 64);
                const Input piece(input.begin() + static_cast<std::ptrdiff_t>(at),
                                  input.begin() + static_cast<std::ptrdiff_t>(at + length));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), piece.begin(), piece.end());
            }
            break;
        case 5: {
            const Input& other = corpus[random() % corpus.size()];
            if (!other.empty()) {
                const std::size_t from = random() % other.size();
                const std::size_t length = std::min<std::size_t>(other.size() - from, 1 + random() % 256);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.begin() + static_cast<std::ptrdiff_t>(from + length));
            }
            break;
        }
        default:
            if (input.size() >= 4) {
                const std::size_t word = std::min(at, input.size() - 4);
                const std::uint32_t value = random() % 2 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(random());
                KivaPlatform::putLittleEndian32(input.data() + word, value);
            }
            break;
        }
    }
    return input;
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    long runs = 0;
    unsigned seed = 1;
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("-runs=", 0) == 0) {
            runs = std::strtol(argument.c_str() + 6, nullptr, 10);
        } else if (argument.rfind("-seed=", 0) == 0) {
            seed = static_cast<unsigned>(std::strtoul(argument.c_str() + 6, nullptr, 10));
        } else if (argument.rfind("-", 0) == 0) {
            continue;
        } else if (std::filesystem::is_directory(argument)) {
            for (const auto& file : std::filesystem::directory_iterator(argument))
                if (file.is_regular_file())
                    corpus.push_back(readFile(file.path()));
        } else {
            corpus.push_back(readFile(argument));
        }
    }
    for (const Input& input : corpus)
        run(input);
    if (corpus.empty())
        corpus.emplace_back();
    std::mt19937 random(seed);
    for (long i = 0; i < runs; ++i)
        run(mutate(corpus[random() % corpus.size()], corpus, random));
    std::printf("replayed %zu inputs and %ld mutations\n", corpus.size(), runs);
    return 0;
}
