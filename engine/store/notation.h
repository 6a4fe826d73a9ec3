// Data notations of dictionary records. A record's data is written "name:payload"; each name maps to
// an encoder that turns the payload into the record's data bytes. The encoders register themselves
// from the writer's own files:
//
//   static const bool reg = register_notation("dag", encode_dag);
//
// The registry lives here, below the writer, so that every program writing records (the dictionary
// assembler, the maintenance tool) reaches the same encoders.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/store/dict.h"

// What an encoder may know about the record being written, and a way to refer to other records.
struct NotationContext {
    dictyp type = 0;
    std::string key;
    int16_t level = 0;
    unsigned line = 0; // source line, for messages
    // The rid of record (type, key) at `level`, writing an empty record there first when absent
    // (symbols and labels are referred to by rid). 0 on failure.
    std::function<uint32_t(dictyp, const std::string&, int16_t)> find_or_add;
    // The rid of record (type, key) at `level` (0: any level), or 0 when it is not there.
    std::function<uint32_t(dictyp, const std::string&, int16_t)> find;
};

// Returns false with a one-line message in `err` when the payload is malformed.
using NotationEncoder = bool (*)(std::string_view payload, const NotationContext& ctx, std::string& out,
                                 std::string& err);

bool register_notation(const char* name, NotationEncoder encoder);
// nullptr when no encoder of that name is linked in.
NotationEncoder find_notation(std::string_view name);
