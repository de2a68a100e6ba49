/*
 * Keeps the recipient in effect in one function-local static that scopes swap out and put back, so
 * nested scopes must close in the reverse order of opening.
 */
#include "base/message_routing.h"

namespace message_routing {

namespace {
Recipient& recipient_in_effect()
{
    static Recipient recipient;
    return recipient;
}
} // namespace

Recipient current() { return recipient_in_effect(); }

// Moving the old recipient out is enough, since the body refills the slot at once.
addressed_to::addressed_to(Recipient recipient) : previous_(std::move(recipient_in_effect()))
{
    recipient_in_effect() = std::move(recipient);
}

addressed_to::~addressed_to() { recipient_in_effect() = std::move(previous_); }

bool tell(const std::string& title, const std::string& text)
{
    // a copy: the recipient may open or close scopes itself
    Recipient recipient = recipient_in_effect();
    if (!recipient)
        return false;
    return recipient(title, text);
}

} // namespace message_routing
