#pragma once

#include <cstddef>
#include <string>

// The texts of one identity document (GBK). Each field keeps at most its
// width minus one bytes, as the fixed-width block it comes from.
struct IdFields {
    static constexpr std::size_t kNameWidth = 32, kGenderWidth = 4, kEthnicWidth = 20, kBirthWidth = 12,
                                 kAddressWidth = 72, kNumberWidth = 20, kAuthorityWidth = 32, kValidFromWidth = 12,
                                 kValidToWidth = 20, kExtraWidth = 72;

    std::string name;
    std::string gender;
    std::string ethnicGroup;  // nationality for foreign residence cards
    std::string birthDate;    // YYYYMMDD
    std::string address;
    std::string idNumber;
    std::string authority;
    std::string validFrom;
    std::string validTo;
    std::string docExtra;     // document kind, "$", kind-specific value

    bool decoded() const { return !name.empty() && !idNumber.empty(); }
};
