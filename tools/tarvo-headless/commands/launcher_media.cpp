// media PATH: one request of the media scheme; answers its status, headers and body length.
#include "launcher_ops.hpp"
#include "tarvo/core/json.hpp"
#include "tarvo/launcher/update_check/media.hpp"

namespace tarvo::headless {

namespace {

OpResult media(LauncherSession& session, const OpArgs& args) {
  const launcher::MediaResponse response = launcher::media_protocol_handler(&session.launcher(), args.text(0));
  core::json::Writer w(false);
  w.begin_object();
  w.key("status");
  w.unsigned_integer(response.status);
  w.key("headers");
  w.begin_array();
  for (const auto& [name, value] : response.headers) {
    w.element();
    w.begin_array();
    w.element();
    w.string(name);
    w.element();
    w.string(value);
    w.end_array();
  }
  w.end_array();
  w.key("length");
  w.unsigned_integer(response.body.size());
  w.end_object();
  return w.take();
}

const OperationRegistration media_op{Operation{"media", {ArgKind::Text}, media}};

}  // namespace

}  // namespace tarvo::headless
