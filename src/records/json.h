#pragma once

// The one include for record authors: reading, writing and publishing JSON documents.
//
//   struct Asset { std::string hash; uint64_t size = 0; };
//   template <> struct vantor::records::JsonRecord<Asset> {
//     static constexpr std::string_view name = "Asset";   // "struct Asset" in messages
//     static constexpr bool deny_unknown_fields = false;   // optional
//     static constexpr auto fields = std::tuple{
//         required("hash", &Asset::hash),
//         required("size", &Asset::size),
//     };
//   };
//
// Field kinds: required(...); optional(...) on a std::optional member (absent or null is
// none, written as null); defaulted(...) (absent keeps the member's initialiser, null is
// refused); null_as_empty(...) on a string (absent or null reads ""). Modifiers:
// .omit_when_none(), .omit_when_empty(), .secret(), .type_word("usize").
// Record options: deny_unknown_fields; array_optional_tail_as_none (in the array form, a
// missing optional element reads as none instead of failing); write_fields (another tuple
// giving the written order).
//
// Enumerations: specialise JsonEnum<E> with `spellings` in the enumeration's order.
// Fully custom types: specialise JsonCodec<T> (see json_mapping.h); read_untagged and
// read_adjacently_tagged build the tagged forms.

#include "records/byte_source.h"
#include "records/json_mapping.h"
#include "records/json_publish.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
