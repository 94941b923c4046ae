// A device's descriptor payload: the gzip bytes go out as the controller
// sends them, as Base64 text. An input starting with "B" is taken as the
// Base64 text itself, so that the lenient decoding is fuzzed too.
#include "devices/descriptor_payload.h"
#include "fuzz_support.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes_of(data, size);
    const QByteArray text = input.startsWith('B') ? input.sliced(1) : input.toBase64();
    // A smaller bound than the window's, so that hitting it stays quick.
    constexpr qsizetype bound = 1 << 20;
    const DescriptorText descriptor = decode_descriptor(text, bound);
    if (descriptor.ok() && descriptor.text.toUtf8().size() > bound)
        std::abort();
    return 0;
}
