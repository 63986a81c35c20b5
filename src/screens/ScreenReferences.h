// The process-wide references of the pages and of the Dial page's two parts. Each is set
// once on the main thread (the page controllers when their views load at launch, the keypad
// and the in-call screen by their `sharedInstance`) and never cleared or reassigned. The
// screens do not reach each other through them: ScreenWiring connects their signals.
//
// Threads: written and read on the main thread only.
#pragma once

class DialViewController;
class CallLogViewController;
class MoreViewController;
class KeypadViewController;
class CallingViewController;

extern DialViewController* theDialViewController;
extern CallLogViewController* theCallLogViewController;
extern MoreViewController* theMoreViewController;
extern KeypadViewController* theKeypadViewController;
extern CallingViewController* theCallingViewController;
