#pragma once

#include <libsecret/secret.h>

namespace pelk::desktop {

class BoundedSteps;

// A type of Secret Service client (a SecretService subclass) that performs prompts itself
// (ServicePrompt: a question whose service leaves the bus ends as an error rather than never) and
// shows them only while allowed. A prompt is the service asking the user something in a dialog of
// its own; libsecret waits for the answer without a time-out.
//
// While prompts are not allowed, a prompt is withdrawn before the service shows anything and
// answered as dismissed, so the call that needed it goes on as if the user had said no: a locked
// item stays unread, a change to a locked collection fails. Inside a ChangeScope on the calling
// thread, a prompt the service asks for a change while the collection new items go to is unlocked
// is performed all the same: no unlock can be behind it (KeePassXC confirms every item it creates
// with a prompt that shows nothing, and asks its user before it hands over an item it has not
// allowed this client, or deletes one for good), and withdrawing it would lose the change while
// libsecret reports success. The scope records whether a prompt was withdrawn or dismissed, which
// libsecret does not report for a change.
//
// A prompt performed inside a ChangeScope is a question for a person, and is waited for: the
// deadline of the scope's step under way does not count while it is open (it counts afresh once
// the question has ended), and the prompt gets the scope's `questions` cancellable, not the
// step's; only that one (a quit) withdraws it.
//
// This is libsecret's extension point (SecretServiceClass's prompt functions); calls that need no
// prompt are libsecret's unchanged. Open clients with secret_service_open(type(), ...): each is
// one of its own, not libsecret's shared client, so the switch reaches no one else.
//
// Thread-safety: setPromptsAllowed may be called from any thread; the clients are used as
// libsecret's are. A blocking libsecret call runs its prompts on the calling thread, which is
// what lets a ChangeScope see them. A scope's `questions` may be cancelled from any thread.
class PromptGatedSecretService {
 public:
  static GType type();

  // For a client of type(); prompts are allowed at first.
  static void setPromptsAllowed(SecretService* client, bool allowed);

  // For the blocking change it encloses, on this thread: while prompts are not allowed, a prompt
  // is performed when the collection new items go to is unlocked, withdrawn when the service
  // says it is locked (or names none), and ends with the error of the lock state's read when that
  // got no answer or an error (no refusal: nobody said no). `steps`
  // (when given) are the change's steps, whose running deadline a question pauses; `questions`
  // (may be null: waited for until answered) cancels the questions performed; with `mayAsk`
  // false every prompt of the change is withdrawn, the collection unlocked or not (a change whose
  // question was refused is not asked again).
  class ChangeScope {
   public:
    explicit ChangeScope(BoundedSteps* steps = nullptr, GCancellable* questions = nullptr, bool mayAsk = true);
    ~ChangeScope();
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

    // Whether a prompt of the change was withdrawn, dismissed by the user, or cancelled while it
    // was open: the change was not made, whatever libsecret says.
    bool refused() const noexcept { return withdrawn || notAsked || dismissed || cancelled; }
    BoundedSteps* const steps;
    GCancellable* const questions;
    const bool mayAsk;
    // A prompt was withdrawn: the collection is locked (withdrawn), or the change may not ask
    // (notAsked).
    bool withdrawn = false;
    bool notAsked = false;
    bool dismissed = false;
    // A question was put to the user (performed), and one ended cancelled by `questions` before
    // the service answered it (an answer the service sent first is the question's end).
    bool asked = false;
    bool cancelled = false;

    // The scope of this thread's change under way; null outside one.
    static ChangeScope* current() noexcept;

   private:
    ChangeScope* outer_;
  };
};

}  // namespace pelk::desktop
