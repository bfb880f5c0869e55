// Where the keys of a barcode scan go when the check form's input box does
// not have them.
//
// A scanner types whatever control has the keyboard, and the user does not
// look. The check form asks a TScanRouter about every key pressed while the
// form, or a message box over it, has the keyboard:
//   input box            the key is the box's (kPass)
//   another control      a printable character (not a blank) starts or
//   of the form          continues a scan: the focus goes to the input box
//                        and the key with it (kToInputBox); other keys, and
//                        Enter or a blank with no scan begun, are the
//                        control's (kPass). The scan's Enter then reaches the
//                        input box, never a focused button.
//   a message box        a digit starts a scan, and once one has begun every
//                        printable character and the Enter that ends it are
//                        kept here (kKept): the box neither takes them nor is
//                        answered by them. Other keys, and Enter with no scan
//                        begun, are the box's: Enter gives its default, which
//                        for a destructive question is the safe answer.
//   busy                 the form waits for the engine (a lock another
//                        program holds): every key is kept or dropped here,
//                        none reaches a control.
// A scan ended with Enter while kept joins KeptScans (in typing order); the
// form stores them once it can, in order. Text kept without its Enter yet
// (Partial) goes back into the input box when the box closes or the wait
// ends, so that the rest of the scan completes it there.
//
// Widget-free; keys are Qt::Key values and their ASCII text. One per form.
#pragma once

#include <deque>
#include <string>

namespace kvlchk {

enum class TKeyTarget {
  kInputBox,     // Edit1
  kFormControl,  // another control of the form: the grid, a button
  kMessageBox,   // a message box shown over the form
  kBusy,         // the form is inside an engine call that waits
};

struct TKeyPress {
  int Key = 0;            // Qt::Key
  std::string Text;       // what the key types (ASCII); empty for keys that type nothing
  bool Modified = false;  // Ctrl, Alt or Meta held
};

enum class TKeyRoute {
  kPass,        // the target handles the key as usual
  kToInputBox,  // the input box gets the focus and the key
  kKept,        // the router keeps the key (part of a scan) or drops it (busy)
};

class TScanRouter {
 public:
  TKeyRoute Route(TKeyTarget target, const TKeyPress& key);

  // Scans ended with Enter while kept, oldest first. The form takes them
  // from the front as it stores them.
  std::deque<std::string>& KeptScans() { return FKept; }
  const std::deque<std::string>& KeptScans() const { return FKept; }
  // The text of a scan begun while kept, without its Enter yet.
  const std::string& Partial() const { return FPartial; }
  // Returns the partial text and forgets it.
  std::string TakePartial();
  // Forgets every kept scan and the partial text.
  void Clear();

 private:
  TKeyRoute Keep(const TKeyPress& key, bool busy);

  std::deque<std::string> FKept;
  std::string FPartial;
};

// True for Return and the keypad's Enter.
bool IsEnterKey(int key);

}  // namespace kvlchk
