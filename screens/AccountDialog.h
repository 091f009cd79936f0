// The account dialog (sign in, create an account, forgot the password; signed in: sign out
// or delete the account) and the small prompt that offers it when rating or reporting needs
// an account. Requests run on workers; their results come back on the main thread and update
// the dialog. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/UiState.h"

// The dialog's control ids.
enum AccountControl : int32_t {
    kAccountName = 200,
    kAccountEmail = 201,
    kAccountPassword = 202,
    kAccountSubmit = 203,
    kAccountOtherPage = 204,
    kAccountForgot = 205,
    kAccountCancel = 206,
    kAccountSignOut = 207,
    kAccountDelete = 208,
    kAccountClose = 209,
    kAccountShowPassword = 210,  // the password field's Show/Hide toggle (pointer only)
};

enum class AccountPage : int32_t { SignIn = 0, Create = 1, Forgot = 2 };

// What the dialog keeps between openings (the password only until it closes).
struct AccountDialogState {
    AccountPage page = AccountPage::SignIn;
    std::string name, email, password;
    uint32_t messageColour = 0;
    bool deleteArmed = false;
    bool passwordShown = false;  // the password shows as typed; hidden again when the dialog closes
    // Opened from the rate or report prompt: signing in leads on to that dialog.
    bool leadsToRateOrReport = false;
};

AccountDialogState& AccountDialog();

void DrawAccountDialog();
void NavigateAccountDialog(NavAction action);
void AccountActivate(int32_t id);
std::string* AccountFieldText(int32_t id);

// The prompt: 0 "Sign in" opens the dialog on its sign-in page, anything else closes it.
void DrawSignInPrompt();
void ActivateSignInPrompt(int32_t id);
