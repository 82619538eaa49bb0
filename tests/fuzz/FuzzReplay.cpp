// Runs a fuzz target's entry points on the files named on the command line, the
// way libFuzzer runs a reproducer, without libFuzzer or the sanitizers: the test
// command replays the seed corpora and every finding with it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s INPUT...\n", argv[0]);
        return 2;
    }

    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    for (int i = 1; i < argc; ++i)
    {
        std::ifstream file (argv[i], std::ios::binary);

        if (! file)
        {
            std::fprintf (stderr, "cannot read %s\n", argv[i]);
            return 2;
        }

        const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        std::printf ("replaying %s (%zu bytes)\n", argv[i], bytes.size());
        std::fflush (stdout);

        // libFuzzer never hands over a null pointer, even for an empty input.
        const std::uint8_t empty = 0;
        LLVMFuzzerTestOneInput (bytes.empty() ? &empty : bytes.data(), bytes.size());
    }

    std::printf ("all %d inputs passed\n", argc - 1);
    return 0;
}
