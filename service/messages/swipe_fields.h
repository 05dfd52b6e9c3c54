#pragma once
// The parse of a controller message body into a SwipeRecord: the text form
// ("|"-separated items), the plain form (10-byte number and a description),
// the identity-card block, and the special-id form. It logs and writes
// nothing: what is to be logged or kept it leaves in SwipeParseNotes.

#include <string>
#include <string_view>

#include "service/messages/message_settings.h"
#include "service/messages/person_lookup.h"
#include "utility/identity/id_fields.h"
#include "utility/record/swipe_record.h"

namespace tolvane::messages {

constexpr std::size_t kIdBlockMinimum = 1294;
constexpr std::size_t kIdBlockLimit = 2000;
constexpr std::size_t kCodeLengthLimit = 200;

struct SwipeParseNotes {
    bool specialIdRead = false;   // the special-id form held its three parts
    bool oversizedBlock = false;  // an identity block of kIdBlockLimit bytes or more, ignored
    bool overlongCode = false;    // a code of kCodeLengthLimit bytes or more, refused
    int failedIdAttempts = 0;     // decode attempts of the identity block that found no name or number
    bool idCardDecoded = false;   // the identity block gave a name and a number: idCard
    IdFields idCard;
};

// `source` is the sender's address text; `viaHttp` marks a body that came in
// an HTTP request (never an identity block). `valid` tells acceptance.
// `photo` gets the encoded photo of an identity card with a number (else it
// is emptied).
SwipeRecord parseSwipeFields(std::string_view body, const std::string& source, PersonLookup& lookup, bool viaHttp,
                             const SwipeParseSettings& settings, std::string& photo, SwipeParseNotes& notes);

// Name, gender, ethnic group, address, birth date (or organisation path) of
// the record's number from the lists; the number itself when it is empty.
void fillFromList(SwipeRecord& record, PersonLookup& lookup, bool birthdayAsOrg);

}  // namespace tolvane::messages
