/*
 * Shows the state of the player's account and offers the actions that fit it. The constructor
 * builds every widget once; after that render() alone decides texts, visibility and enabled state,
 * reading them afresh from the session on each entry and each session event. The button handlers
 * keep nothing in the page: they look up the account state when clicked and pass the work to it or
 * to the session. The account state may be null, so handlers and render() test it before use.
 */
#include "ui/pages/account_page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui {

namespace ls = launcher_state;

namespace {

// The profile and skin page: "/web" below the account host, which the saved account names as
// its provider. The account state may know it better; the saved account is the fallback, so
// the button works with every account state.
std::optional<std::string> profile_page(const Session& session) {
  // Falls through to the saved account both when there is no account state and when it has no
  // address to give.
  if (const ls::AccountState* account = session.state().account.get())
    if (auto address = account->profile_page_address()) return address;
  const auto& saved = session.workspace().lumwing_account;
  // An empty result here is what disables the manage button in render().
  if (!saved || saved->provider.url.empty()) return std::nullopt;
  const std::string& base = saved->provider.url;
  // Avoids a doubled slash: a base of "host/" and one of "host" both give "host/web".
  return base + (base.ends_with('/') ? "web" : "/web");
}

}  // namespace

AccountPage::AccountPage(Launcher& view) : PageWidget(view) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 12);
  header_ = page_header(view, "Account", this);
  column->addWidget(header_);
  QScrollArea* scroll = plain_scroll(this, "account-scroll");
  auto* body = new QWidget(scroll);
  body->setMaximumWidth(kReadingWidth);
  auto* inner = new QVBoxLayout(body);
  inner->setContentsMargins(0, 8, 0, 0);
  inner->setSpacing(10);

  auto* who = new QHBoxLayout;
  auto* icon = new QLabel(body);
  icon->setPixmap(launcher_icon("user").pixmap(36, 36));
  icon->setFixedSize(36, 36);
  auto* lines = new QVBoxLayout;
  status_ = new QLabel(body);
  status_->setObjectName("account-status");
  status_->setTextFormat(Qt::PlainText);
  style_semibold(*status_, 16);
  auto* subtitle = new QLabel("Lumwing · Java & Norvale", body);
  subtitle->setObjectName("account-subtitle");
  set_font_px(*subtitle, 12);
  subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  lines->addWidget(status_);
  lines->addWidget(subtitle);
  who->addWidget(icon);
  who->addLayout(lines, 1);
  inner->addLayout(who);

  description_ = new QLabel(body);
  description_->setObjectName("account-description");
  description_->setWordWrap(true);
  inner->addWidget(description_);
  error_ = make_alert(body, "account-error", true);
  notice_ = make_alert(body, "account-notice", false);
  inner->addWidget(error_);
  inner->addWidget(notice_);

  remember_ = new QCheckBox("Remember this account", body);
  remember_->setObjectName("remember-account");
  // clicked comes only from the user, not from setChecked(), so render() can set the box without
  // writing the value back into the account state.
  connect(remember_, &QCheckBox::clicked, this, [this](bool on) {
    if (auto& account = session().state().account) account->set_remember_account(on);
    session().notify();
  });
  sign_in_ = make_button(body, "sign-in", "Sign in with browser", "external-link");
  connect(sign_in_, &QPushButton::clicked, this, [this] {
    if (auto& account = session().state().account)
      account->start_browser_sign_in(session().waker());
    session().notify();
  });
  reopen_ = make_button(body, "reopen-browser", "Open browser again", "external-link");
  // The address is read at the click, not captured when the button is built, because it exists
  // only during a sign-in. Without one the click does nothing.
  connect(reopen_, &QPushButton::clicked, this, [this] {
    if (auto& account = session().state().account)
      if (auto address = account->sign_in_address()) session().open_address(*address);
  });
  cancel_ = make_button(body, "cancel-sign-in", "Cancel sign-in");
  connect(cancel_, &QPushButton::clicked, this, [this] { session().cancel_sign_in(); });
  // "&&" shows one ampersand; a single one would mark a shortcut letter.
  manage_ = make_button(body, "manage-profile", "Manage profile && skin", "external-link");
  connect(manage_, &QPushButton::clicked, this, [this] {
    if (auto address = profile_page(session())) session().open_address(*address);
  });
  sign_out_ = make_button(body, "sign-out", "Sign out");
  // Sign-out needs both the saved account, which says whom to sign out, and the account state that
  // does the work. Both are held by reference and tested before either is dereferenced.
  connect(sign_out_, &QPushButton::clicked, this, [this] {
    const auto& saved = session().workspace().lumwing_account;
    auto& account = session().state().account;
    if (!saved || !account) return;
    account->start_sign_out(*saved, session().waker());
    session().notify();
  });
  // The casts give the braced list a single element type; a mix of QCheckBox and QPushButton
  // pointers would not deduce one. AlignLeft keeps each control at its own width instead of
  // stretching it across the column.
  for (QWidget* control : {static_cast<QWidget*>(remember_), static_cast<QWidget*>(sign_in_),
                           static_cast<QWidget*>(reopen_), static_cast<QWidget*>(cancel_),
                           static_cast<QWidget*>(manage_), static_cast<QWidget*>(sign_out_)})
    inner->addWidget(control, 0, Qt::AlignLeft);
  // Takes the spare height, so that the controls stay together at the top.
  inner->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
}

// Entering and session events are treated alike: the argument is ignored and everything is derived
// again, so no change can be missed by looking at the wrong event.
void AccountPage::entered(const LauncherPage&) { render(); }
void AccountPage::sync(const SessionEvent&) { render(); }

// Reduces the account state to a few flags and sets every widget from them. Each control is set on
// every call, shown or not, so nothing is left over from the previous state.
void AccountPage::render() {
  sync_page_header(view(), *header_);
  Session& session = this->session();
  const ls::AccountState* account = session.state().account.get();
  const bool task = account && account->task_running();
  const bool live = account && account->session() != nullptr;
  const bool pending = account && account->browser_sign_in_pending();
  // A running task rules out both signed_in and idle_signed_out. With a live session and a task
  // under way, the sign-in, remember, manage and sign-out controls are therefore all hidden.
  const bool signed_in = live && !task;
  const bool idle_signed_out = !task && !live;
  const auto& saved = session.workspace().lumwing_account;

  // The order matters. Once signed_in and pending are excluded, no task means no live session
  // either, so "Not signed in" is right; what remains is a task without a pending browser step,
  // shown as "Connecting…".
  QString status;
  if (signed_in)
    status = saved ? qs(saved->profile.name) : QStringLiteral("Signed in");
  else if (pending)
    status = "Waiting for sign-in";
  else if (!task)
    status = "Not signed in";
  else
    status = "Connecting…";
  status_->setText(status);
  if (signed_in)
    description_->setText(
        "Your account is ready to play. Manage your profile and skin in the browser.");
  else if (pending)
    description_->setText(
        "Finish signing in in your browser. The launcher will connect automatically.");
  else
    description_->setText(
        "Use your Lumwing account to play. You can create instances and install content "
        "before signing in.");
  // Without an account state both alerts get an empty optional, the same as when there is nothing
  // to report.
  show_optional_text(*error_, account ? account->account_error() : std::nullopt);
  show_optional_text(*notice_, account ? account->account_notice() : std::nullopt);

  remember_->setVisible(idle_signed_out);
  // The box is ticked by default while there is no account state to ask.
  remember_->setChecked(account ? account->remember_account() : true);
  sign_in_->setVisible(idle_signed_out);
  sign_in_->setEnabled(!session.read_only());
  reopen_->setVisible(pending);
  // The sign-in can be pending before its address is known; the button is then visible but
  // disabled.
  reopen_->setEnabled(account && account->sign_in_address().has_value());
  cancel_->setVisible(pending);
  manage_->setVisible(signed_in);
  manage_->setEnabled(profile_page(session).has_value());
  sign_out_->setVisible(signed_in);
  // Signing out has to wait until the session's running job is done.
  sign_out_->setEnabled(!session.job_active());
}

}  // namespace vantor::ui
