#pragma once
// Deleting all stored records behind a password, and changing that
// password. The password is kept only as a digest in the settings.

#include <optional>
#include <string>
#include <string_view>

#include "utility/config/config_access.h"

// What the flows ask of the operator; the dialog answers with message
// boxes, tests with scripted answers.
class OperatorPrompts {
public:
    virtual ~OperatorPrompts() = default;
    virtual bool confirm(const std::string& question) = 0;
    // The text typed in the masked field; nothing when cancelled.
    virtual std::optional<std::string> askPassword(const std::string& prompt) = 0;
    virtual void tell(const std::string& message) = 0;
};

extern const char* const kDefaultDeletePassword;
// The title of the password prompt.
extern const char* const kPasswordPromptTitle;

// 32 lowercase hexadecimal digits of MD5(password + "clearnote").
std::string deletePasswordDigest(const std::string& password);

// Against the stored digest; an empty one stands for the default password.
bool passwordMatches(const std::string& typed, const std::string& storedDigest);

// Asks, checks the password (unless protection is off) and runs the delete
// statement of the record database. On the dialog's thread.
void deleteAllLogs(OperatorPrompts& prompts, std::string_view configPath = kConfigFile);

// Asks for the old password and the new one twice, then stores its digest.
void changeDeletePassword(OperatorPrompts& prompts, std::string_view configPath = kConfigFile);
