// The one place where the screens are connected with each other. A screen tells what
// happened through its signals and never names another screen; these connections carry
// each event to the screens that follow it:
// - the end of a call on the keypad: its record into the call log page, the name and
//   balance on the More page (the Dial page follows its own keypad itself);
// - a balance read on the Dial page: the More page; a call's cost: its call log row;
// - a call log row picked, the More page's service phone and log-out: the keypad;
// - a login: the call log reloaded, the balance and name refreshed, the number field
//   focused;
// - the address book: a call log row's "添加到联系人" opens the contacts page's form with
//   its number; a contact's call goes to the keypad; the number field completes from it.
// The shell connects the pages of its tab view once and each login screen it lays over
// them; a test that builds screens of its own connects them the same way. A null screen
// is left out.
//
// Threads: the main thread.
#pragma once

class CallLogViewController;
class ContactsViewController;
class DialViewController;
class LoginViewController;
class MoreViewController;

namespace ScreenWiring {

struct Pages {
    DialViewController* dial = nullptr;
    CallLogViewController* callLog = nullptr;
    MoreViewController* more = nullptr;
    ContactsViewController* contacts = nullptr;
};

void connectPages(const Pages& pages);
void connectLogin(LoginViewController* login, const Pages& pages);

}  // namespace ScreenWiring
