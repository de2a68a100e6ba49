// Where a message for the user goes: the PC, or the tablet whose command is
// being carried out. One recipient for the whole process, GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace message_routing {

// Delivers a message (title, text); answers whether it was delivered. An
// empty recipient stands for the PC.
using Recipient = std::function<bool(const std::string& title, const std::string& text)>;

// The recipient in effect (empty: the PC).
Recipient current();

// Scope in which recipient is in effect; the previous one comes back when the
// scope closes, also when an exception leaves it.
class addressed_to {
public:
    explicit addressed_to(Recipient recipient);
    ~addressed_to();
    addressed_to(const addressed_to&) = delete;
    addressed_to& operator=(const addressed_to&) = delete;

private:
    Recipient previous_;
};

// Wraps function so that it runs with the recipient in effect now, whenever
// and wherever it is called later; arguments and result pass unchanged.
template <typename F>
auto carried(F function)
{
    return [recipient = current(), function = std::move(function)](auto&&... args) -> decltype(auto) {
        addressed_to scope(recipient);
        return function(std::forward<decltype(args)>(args)...);
    };
}

// Sends the message to the recipient in effect; false when that is the PC or
// the recipient did not deliver it (the caller then shows it on the PC).
bool tell(const std::string& title, const std::string& text);

} // namespace message_routing
