#pragma once
// For end-to-end tests of the real program on the desktop rig: the stand-in on
// the service port the program was built for, with one account signed in
// through the desktop's keychain, where the program finds its session. The
// keychain forgets the session again at the end.
#include <memory>
#include <string>

#include "platform/secret/libsecret_keychain.h"
#include "standin_process.h"

namespace pelimo::testing {

class RigSignIn {
 public:
  RigSignIn(const std::string& standin_program, const std::string& email)
      : standin_(StandinProcess::on_api_port(standin_program)) {
    if (standin_->port() == 0) {
      problem_ = "the stand-in did not start on the service port";
      return;
    }
    standin_->reset();
    const json::Value made = standin_->post("/__control/sessions", {{"email", email}});
    if (!made.contains("token")) {
      problem_ = "the stand-in made no session: " + made.dump();
      return;
    }
    if (!platform::LibsecretKeychain().store("Pelimo", "session", made["token"].get<std::string>()).ok())
      problem_ = "the keychain did not keep the session";
  }
  ~RigSignIn() { (void)platform::LibsecretKeychain().erase("Pelimo", "session"); }
  RigSignIn(const RigSignIn&) = delete;
  RigSignIn& operator=(const RigSignIn&) = delete;

  // Why the account is not signed in; empty when it is.
  const std::string& problem() const { return problem_; }
  StandinProcess& standin() { return *standin_; }

 private:
  std::unique_ptr<StandinProcess> standin_;
  std::string problem_;
};

}  // namespace pelimo::testing
