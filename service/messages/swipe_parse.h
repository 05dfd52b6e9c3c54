#pragma once
// The parse of a controller message body into a SwipeRecord: the text form
// ("|"-separated items), the plain form (10-byte number and a description),
// the identity-card block, and the special-id form.

#include <string>
#include <string_view>

#include "service/messages/message_settings.h"
#include "service/messages/person_lookup.h"
#include "utility/record/swipe_record.h"

constexpr std::size_t kIdBlockMinimum = 1294;
constexpr std::size_t kIdBlockLimit = 2000;
constexpr std::size_t kCodeLengthLimit = 200;

// `source` is the sender's address text; `viaHttp` marks a body that came in
// an HTTP request (never an identity block); `messageSequence` is the
// message's number. `valid` tells acceptance. `idPhoto`, when given, gets
// the encoded photo of an identity card with a number (else it is emptied);
// the caller has it decoded (parseImage) before the record is stored.
SwipeRecord parseSwipe(std::string_view body, const std::string& source, PersonLookup& lookup, bool viaHttp,
                       const SwipeParseSettings& settings, int messageSequence = 0, std::string* idPhoto = nullptr);

// Name, gender, ethnic group, address, birth date (or organisation path) of
// the record's number from the lists; the number itself when it is empty.
void fillFromList(SwipeRecord& record, PersonLookup& lookup, bool birthdayAsOrg);
