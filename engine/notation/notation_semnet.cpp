// The "semnet:" notation of the dictionary assembler: the semantic network image (record "0Z"
// "SemSpace") from a list of classes and their parents, "DOG < ANIMAL PET; CAT < ANIMAL".
#include <string>
#include <vector>

#include "engine/transfer/semnet.h"
#include "engine/notation/notation_text.h"

namespace
{

bool encode_semnet(std::string_view payload, const NotationContext&, std::string& out, std::string& err)
{
    std::vector<uint8_t> bytes;
    if (!semnet_image_encode(payload, bytes, err))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

const bool registered = register_notation("semnet", encode_semnet);

} // namespace
