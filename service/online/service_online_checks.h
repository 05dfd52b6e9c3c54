#pragma once
// The web checks of the white chain in the running service: the app1 serial
// lookup, the online verification (app5 or the common URL) and the app4
// identity post.

#include <mutex>
#include <string>

#include "service/decision/swipe_decision.h"
#include "service/online/online_rules.h"
#include "service/online/online_settings.h"

namespace tolvane::online {

// One per service, shared by every deciding thread. lock_ guards the kept
// texts (identityPost_ to signedVerify_) and is never held across a request; mode and
// time-out are fixed at construction.
class ServiceOnlineChecks : public decision::OnlineChecks {
public:
    explicit ServiceOnlineChecks(OnlineSettings settings, int databaseIndex = 0)
        : settings_(std::move(settings)), databaseIndex_(databaseIndex) {}

    std::optional<std::string> serialOf(const SwipeRecord& record) override;
    std::optional<OnlineAnswer> verifyOnline(const SwipeRecord& record) override;
    // Answers a failure, with the texts of a failed post, when the number's
    // kind has no URL: app4 always shows a verdict.
    std::optional<IdentityPostAnswer> identityPost(const SwipeRecord& record) override;

private:
    // The kept texts, read again while they are empty. Only the URL of the
    // number's kind is filled in the app4 texts.
    IdentityPostSettings keptIdentityPost(const IdentityPostKind& kind);
    SignedVerifySettings keptSignedVerify();
    std::string photoBase64(const std::string& number, bool convertBmp);

    const OnlineSettings settings_;
    int databaseIndex_;
    std::mutex lock_;
    IdentityPostSettings identityPost_;
    SignedVerifySettings signedVerify_;
};

}  // namespace tolvane::online
