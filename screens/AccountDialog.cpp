/*
 * Draws the account dialog and the sign-in prompt, and turns their controls into account requests.
 * Each frame DrawAccountDialog reads the profile to choose the signed-in or signed-out layout.
 * AccountActivate makes the same test to route a control id, so the layout shown and the handler
 * used agree. The persistent AccountDialogState holds the page, the fields and the flags between
 * frames, while Ui() holds focus, the message and the busy flag. Submit and the delete button
 * start requests. Their callbacks clear busy and then either show an error or close the dialog.
 */
#include "screens/AccountDialog.h"

#include <algorithm>
#include <string>

#include "account/Account.h"
#include "screens/AccountLink.h"
#include "screens/CatalogView.h"
#include "screens/Details.h"
#include "screens/Modes.h"
#include "screens/RateReportDialog.h"
#include "ui/Fonts.h"
#include "ui/Widgets.h"

namespace {

constexpr uint32_t kProgressColour = colours::kSecondary;

// Vertical layout of one signed-out page: frame top and height, the intro's y and the button row's
// y. The page's AccountPage value indexes the table below.
struct PageGeometry {
    float top, height, introY, buttonY;
};

// Signed out, by page; the title sits 26 below the top.
constexpr PageGeometry kPageGeometry[] = {
    {98, 380, 164, 416},   // sign in
    {68, 440, 134, 446},   // create account
    {138, 300, 204, 376},  // forgot password
};
// The signed-in view has one fixed layout; its message line sits 38 above the buttons, at 366 - 38
// = 328.
constexpr float kSignedInTop = 148, kSignedInHeight = 280, kSignedInButtonY = 366;

struct Profile {
    std::string sub, name, nickname, email;
};

// True when account::Profile reports a signed-in user, filling the four fields.
bool ReadProfile(Profile& profile) {
    return account::Profile(profile.sub, profile.name, profile.nickname, profile.email);
}

// Calls account::Profile directly, not the stamp-cached SignedIn() of AccountLink, so each handler
// decides from a fresh answer.
bool SignedInNow() {
    Profile ignored;
    return ReadProfile(ignored);
}

bool DialogOpen() {
    return Ui().mode == UiMode::Account;
}

// The message text lives in the shared Ui state but its colour is the dialog's own, so both are
// set together here, and DrawMessage reads them back.
void SetMessage(const std::string& text, uint32_t colour) {
    Ui().message = text;
    AccountDialog().messageColour = colour;
}

void DrawMessage(float y) {
    if (!Ui().message.empty()) DrawText(Ui().message, 262, y, 13, AccountDialog().messageColour, true, 500);
}

// A button is its label's width plus 30, never narrower than 110: a label measuring 60 gets 110,
// one measuring 100 gets 130.
float DialogButtonWidth(const std::string& label) {
    return std::max(MeasureText(label, 14, true) + 30, 110.0f);
}

// The focus keeps to the controls drawn this frame; opening with focus 0 lands here too.
void KeepFocusOn(int32_t fallback) {
    const auto& controls = Ui().controls;
    const bool present = std::any_of(controls.begin(), controls.end(),
                                     [](const FocusEntry& entry) { return entry.id == Ui().focus; });
    // Called last in each layout, after every control is drawn, so a focus of 0 or one left over
    // from another page falls back instead of pointing at nothing.
    if (!present) Ui().focus = fallback;
}

void CloseDialog() {
    if (DialogOpen()) CloseOverlay();
}

// Results arrive on the main thread, possibly after the dialog was closed: then only what
// outlives the dialog (the account, the toast, the ratings) changes.
void SignInResult(const std::string& error) {
    // On failure the fields are kept for a retry; if the dialog has already closed, the error is
    // dropped.
    if (!error.empty()) {
        if (DialogOpen()) {
            Ui().busy = false;
            SetMessage(error, colours::kError);
            // Most often the password was mistyped: it is ready to be typed over.
            Ui().focus = kAccountPassword;
            SelectAllOf(kAccountPassword, AccountDialog().password);
        }
        return;
    }
    // Taken before CloseDialog changes the mode; without it the rate or report step could not tell
    // that the dialog had been open.
    const bool wasOpen = DialogOpen();
    if (wasOpen) Ui().busy = false;
    // The password is wiped on success even when the dialog is closed, because the state outlives
    // it.
    AccountDialog().password.clear();
    AccountDialog().passwordShown = false;
    CloseDialog();
    ShowToast("Signed in as " + account::DisplayName() + ".");
    LoadRatings();
    // The user signed in to rate or report: that dialog comes next.
    if (wasOpen && AccountDialog().leadsToRateOrReport) OpenRateOrReport(RateReport().kind);
    // Cleared on every success, so a later unrelated sign-in does not jump to the rate or report
    // dialog.
    AccountDialog().leadsToRateOrReport = false;
}

void ResetResult(const std::string& error) {
    // A reset changes nothing outside the dialog, so a result that arrives after it closed is
    // ignored.
    if (!DialogOpen()) return;
    Ui().busy = false;
    if (!error.empty()) {
        SetMessage(error, colours::kError);
        return;
    }
    // Back on sign-in, with the email still filled in, ready for the new password.
    AccountDialog().page = AccountPage::SignIn;
    SetMessage("Done: check your email for the link.", colours::kSuccess);
}

void DeleteResult(const std::string& error) {
    // Disarmed on either outcome, so after a failed delete two selections are needed again.
    AccountDialog().deleteArmed = false;
    if (!error.empty()) {
        if (DialogOpen()) {
            Ui().busy = false;
            SetMessage("Could not delete it: " + error, colours::kError);
        }
        return;
    }
    if (DialogOpen()) Ui().busy = false;
    // The user is signed out here only after the server reports success; on error they stay signed
    // in.
    account::SignOut();
    CloseDialog();
    ShowToast("Your account and everything in it were deleted.");
    LoadRatings();
}

// Checks on the client before any request. An email needs an '@'. A password is required except on
// the Forgot page. A new account's password needs a size of 8 or more: size 7 is refused and 8
// passes. Each refusal shows its error and focuses the field at fault. The busy check stops a
// second Enter from starting a duplicate request.
void Submit() {
    AccountDialogState& dialog = AccountDialog();
    if (Ui().busy) return;
    // Set up front because the refusals below write Ui().message directly, not through SetMessage.
    dialog.messageColour = colours::kError;
    if (dialog.email.find('@') == std::string::npos) {
        Ui().message = "Type your email.";
        Ui().focus = kAccountEmail;
        return;
    }
    if (dialog.page == AccountPage::Forgot) {
        Ui().busy = true;
        account::ResetPassword(dialog.email, ResetResult);
        return;
    }
    if (dialog.password.empty()) {
        Ui().message = "Type the password.";
        Ui().focus = kAccountPassword;
        return;
    }
    if (dialog.page == AccountPage::Create && dialog.password.size() <= 7) {
        Ui().message = "The password must have at least 8 characters.";
        Ui().focus = kAccountPassword;
        return;
    }
    Ui().busy = true;
    if (dialog.page == AccountPage::Create) {
        SetMessage("Creating the account\xE2\x80\xA6", kProgressColour);
        account::SignUp(dialog.email, dialog.password, dialog.name, SignInResult);
    } else {
        SetMessage("Signing in\xE2\x80\xA6", kProgressColour);
        account::SignIn(dialog.email, dialog.password, SignInResult);
    }
}

// Enter in a field moves on like a form: name to email, then email to password. On the Forgot
// page, which has no password, email goes straight to the submit button. Enter in the password
// field submits.
void ActivateSignedOut(int32_t id) {
    AccountDialogState& dialog = AccountDialog();
    switch (id) {
        case kAccountName:
            Ui().focus = kAccountEmail;
            break;
        case kAccountEmail:
            Ui().focus = dialog.page == AccountPage::Forgot ? kAccountSubmit : kAccountPassword;
            break;
        case kAccountPassword:
            // Focus moves to submit before Submit runs, so a refusal's own focus change, back to
            // the field at fault, wins.
            Ui().focus = kAccountSubmit;
            Submit();
            break;
        case kAccountSubmit:
            Submit();
            break;
        // Toggles between sign-in and create; from Forgot it returns to sign-in. The old message
        // is cleared so one page's error does not show on the other.
        case kAccountOtherPage:
            Ui().message.clear();
            if (dialog.page == AccountPage::SignIn) {
                dialog.page = AccountPage::Create;
                Ui().focus = kAccountName;
            } else {
                dialog.page = AccountPage::SignIn;
                Ui().focus = kAccountEmail;
            }
            break;
        case kAccountForgot:
            dialog.page = AccountPage::Forgot;
            Ui().message.clear();
            Ui().focus = kAccountEmail;
            break;
        case kAccountCancel:
            // Cancel forgets the password, the reveal and any pending rate or report step, but
            // keeps the name and email for the next opening.
            dialog.password.clear();
            dialog.passwordShown = false;
            dialog.leadsToRateOrReport = false;
            CloseOverlay();
            break;
        case kAccountShowPassword:
            dialog.passwordShown = !dialog.passwordShown;
            Ui().focus = kAccountPassword;
            break;
        default:
            break;
    }
}

// Delete needs two selections. The first arms it and the button becomes the danger confirmation.
// The second starts the request unless one is already running. Any other control disarms it.
void ActivateSignedIn(int32_t id) {
    AccountDialogState& dialog = AccountDialog();
    if (id == kAccountDelete) {
        if (!dialog.deleteArmed) {
            dialog.deleteArmed = true;
        } else if (!Ui().busy) {
            Ui().busy = true;
            SetMessage("Deleting\xE2\x80\xA6", kProgressColour);
            DeleteAccountOnServer(DeleteResult);
        }
        return;
    }
    dialog.deleteArmed = false;
    if (id == kAccountSignOut) {
        account::SignOut();
        CloseOverlay();
        ShowToast("Signed out.");
        LoadRatings();
    } else if (id == kAccountClose) {
        CloseOverlay();
    }
}

void DrawSignedIn(const Profile& profile) {
    // Lines below the title are placed from titleY, 148 + 26 = 174.
    const float titleY = kSignedInTop + 26;
    DialogFrame(kSignedInTop, kSignedInHeight);
    DialogTitle("Your Tessaron account", kSignedInTop);
    // The name gets the bold line only when set and different from the email; otherwise the email
    // takes it, and it is not shown twice.
    const bool showsName = !profile.name.empty() && profile.name != profile.email;
    DrawText(showsName ? profile.name : profile.email, 262, titleY + 46, 17, colours::kText, true, 500);
    if (showsName) DrawText(profile.email, 262, titleY + 70, 14, colours::kSecondary, false, 500);
    DrawParagraphs(
        "Your ratings count, and the memory cards of your games are kept in the account: play on another "
        "device and your records are there.",
        262, titleY + 100, 500, 13, colours::kSecondary, 3, 1.4f);
    DrawMessage(kSignedInButtonY - 38);

    // Delete is placed after sign-out's returned width plus 14, so a wider sign-out label pushes
    // it right.
    const float signOutWidth = DialogButton("Sign out", 262, kSignedInButtonY, kAccountSignOut, false);
    if (AccountDialog().deleteArmed) {
        DangerButton("Delete it forever? Select again", 262 + signOutWidth + 14, kSignedInButtonY,
                     kAccountDelete, 110);
    } else {
        DialogButton("Delete account", 262 + signOutWidth + 14, kSignedInButtonY, kAccountDelete, false);
    }
    DialogButton("Close", 652, kSignedInButtonY, kAccountClose, true);
    KeepFocusOn(kAccountClose);
}

// Fields stack from introY + 30, each taking 72, with the message 2 below the last. On the create
// page (introY 134) the name, email and password sit at 164, 236 and 308, and the message at 382.
void DrawSignedOut() {
    const AccountDialogState& dialog = AccountDialog();
    // The page indexes the three-entry tables here, so AccountPage must keep the values 0, 1 and 2
    // in this order.
    const int page = static_cast<int>(dialog.page);
    const PageGeometry& at = kPageGeometry[page];
    static const char* const kTitles[] = {"Sign in to Tessaron", "Create a Tessaron account",
                                          "Forgot the password?"};
    static const char* const kIntros[] = {
        "Optional: to rate games and keep your memory cards in the account.",
        "Optional and free: to rate games and keep your memory cards in the account.",
        "We will email you a link to choose a new password.",
    };
    DialogFrame(at.top, at.height);
    DialogTitle(kTitles[page], at.top);
    DrawDialogText(kIntros[page], at.introY, 2);

    float y = at.introY + 30;
    if (dialog.page == AccountPage::Create) {
        TextField(kAccountName, "Name (shown with your ratings)", dialog.name, y, false);
        y += 72;
    }
    TextField(kAccountEmail, "Email", dialog.email, y, false);
    y += 72;
    if (dialog.page != AccountPage::Forgot) {
        SecretField(kAccountPassword,
                    dialog.page == AccountPage::Create ? "Password (at least 8 characters)" : "Password",
                    dialog.password, y, dialog.passwordShown, kAccountShowPassword);
        y += 72;
    }
    DrawMessage(y + 2);

    static const char* const kActions[] = {"Sign in", "Create account", "Send the email"};
    float x = 262;
    // While a request runs the submit label reads "Wait…". Each button's returned width plus a 12
    // gap moves x along.
    x += DialogButton(Ui().busy ? "Wait\xE2\x80\xA6" : kActions[page], x, at.buttonY, kAccountSubmit, true) +
         12;
    x += DialogButton(dialog.page == AccountPage::SignIn ? "Create account" : "I have an account", x,
                      at.buttonY, kAccountOtherPage, false) +
         12;
    if (dialog.page == AccountPage::SignIn) {
        Button("Forgot?", x, at.buttonY, kAccountForgot, false, 90);
        // "Forgot?" belongs with the password, so Tab reaches it right after the form's action.
        SetTabOrder({kAccountEmail, kAccountPassword, kAccountSubmit, kAccountForgot, kAccountOtherPage,
                     kAccountCancel});
    }
    Button("Cancel", 662, at.buttonY, kAccountCancel, false, 100);
    // Runs after all controls are drawn; the create page starts at the name field, the others at
    // the email.
    KeepFocusOn(dialog.page == AccountPage::Create ? kAccountName : kAccountEmail);
}

}  // namespace

AccountDialogState& AccountDialog() {
    // A function-local static, made on first use and kept for the program's life, so the fields
    // survive closing and reopening the dialog.
    static AccountDialogState state;
    return state;
}

void DrawAccountDialog() {
    Profile profile;
    // The layout follows the profile read this frame, not a stored flag, so the frame after a
    // successful sign-in shows the signed-in view.
    if (ReadProfile(profile)) {
        DrawSignedIn(profile);
    } else {
        DrawSignedOut();
    }
}

void NavigateAccountDialog(NavAction action) {
    switch (action) {
        case NavAction::Confirm:
            ActivateFocused(Ui().focus);
            break;
        case NavAction::Back:
            // Back on the Forgot page steps back to sign-in. Anywhere else it closes, first
            // clearing the password, the reveal, the pending rate or report step and the armed
            // delete.
            if (AccountDialog().page == AccountPage::Forgot && !SignedInNow()) {
                AccountDialog().page = AccountPage::SignIn;
                Ui().message.clear();
            } else {
                AccountDialog().password.clear();
                AccountDialog().passwordShown = false;
                AccountDialog().leadsToRateOrReport = false;
                AccountDialog().deleteArmed = false;
                CloseOverlay();
            }
            break;
        default:
            MoveFocus(action);
            break;
    }
}

void AccountActivate(int32_t id) {
    if (SignedInNow()) {
        ActivateSignedIn(id);
    } else {
        ActivateSignedOut(id);
    }
}

// Gives the string a text field edits, by control id; nullptr for ids that are not text fields.
std::string* AccountFieldText(int32_t id) {
    AccountDialogState& dialog = AccountDialog();
    switch (id) {
        case kAccountName:
            return &dialog.name;
        case kAccountEmail:
            return &dialog.email;
        case kAccountPassword:
            return &dialog.password;
        default:
            return nullptr;
    }
}

void DrawSignInPrompt() {
    // Buttons align to the right edge at 762: Sign in ends there, and Not now sits 14 to its left.
    // At the 110 minimum width, Sign in starts at 652 and Not now at 528. The ids 0 and 1 are the
    // prompt's own.
    constexpr float kTop = 163, kButtonY = 351, kRightEdge = 762;
    DialogFrame(kTop, 250);
    DialogTitle(
        RateReport().kind == DialogKind::Report ? "Sign in to report a game" : "Sign in to rate games", kTop);
    DrawDialogText(
        "Ratings and reports need a free Tessaron account, so that every player counts once. Your games, "
        "downloads and records work without one.",
        229, 4);
    const float signInX = kRightEdge - DialogButtonWidth("Sign in");
    DialogButton("Not now", signInX - 14 - DialogButtonWidth("Not now"), kButtonY, 1, false);
    DialogButton("Sign in", signInX, kButtonY, 0, true);
}

// Sign-in page plus leadsToRateOrReport means a successful sign-in goes on to the rate or report
// dialog for RateReport().kind; focus starts on the email field.
void ActivateSignInPrompt(int32_t id) {
    if (id == 0) {
        AccountDialog().page = AccountPage::SignIn;
        AccountDialog().leadsToRateOrReport = true;
        SetMode(UiMode::Account, kAccountEmail);
    } else {
        CloseOverlay();
    }
}
