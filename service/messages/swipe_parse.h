#pragma once
// The parse of a message body as the handlers call it: the record, with the
// lines the parse logs and the files it keeps (undecodable identity blocks,
// ./id.txt).

#include <string>
#include <string_view>

#include "service/messages/swipe_fields.h"

namespace tolvane::messages {

// `messageSequence` is the message's number: it names the files of
// undecodable identity blocks. `idPhoto`, when given, gets the encoded photo
// of an identity card with a number (else it is emptied); the caller has it
// decoded (parseImage) before the record is stored.
SwipeRecord parseSwipe(std::string_view body, const std::string& source, PersonLookup& lookup, bool viaHttp,
                       const SwipeParseSettings& settings, int messageSequence = 0, std::string* idPhoto = nullptr);

}  // namespace tolvane::messages
