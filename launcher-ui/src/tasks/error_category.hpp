// The category of a failure the view shows: ten kinds, numbered 0 to 9, carried by the `Failed`
// event and stage.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <utility>

namespace launcher_ui {

enum class ErrorCategory : std::uint8_t {
    Network = 0,
    HttpStatus = 1,
    DiskSpace = 2,
    InTheWay = 3,         // a locked file, the running game or another launcher
    CorruptDownload = 4,  // a chunk or file whose digest or size is wrong
    Verification = 5,     // metadata, paths or addresses that are malformed or not trusted
    OutOfDate = 6,        // metadata expired or dated in the future
    Apply = 7,
    Finalize = 8,
    Other = 9,            // everything else, and the failures the view finds itself
};

// The category's number.
constexpr std::uint8_t category_number(ErrorCategory category) { return std::to_underlying(category); }

// The category of `error`, from a fixed table by variant. Never fails.
ErrorCategory error_category(const launcher_core::CoreError& error);

}  // namespace launcher_ui
