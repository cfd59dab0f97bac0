/*
 * Runs the sandbox's HTTPS listeners: the constructor fills the state directory, bind and
 * bindKeyService open the sockets and write the url files, and run serves until stop, so the calls
 * go construct, bind, bindKeyService, run. Every request first passes noteArrival, which records
 * it as sent in the thread-local arrival and then adjusts it for httplib. serve sends /__sandbox/
 * paths to the test controls; other requests are logged, checked against the failure switches and
 * only then answered by the API. A switch can give a canned reply, a huge streamed body, a cut
 * reply or a dropped connection. runSandbox blocks SIGINT and SIGTERM before any thread starts and
 * lets a watcher thread call stop.
 */
#include "server.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include "errors.hpp"
#include "files.hpp"

namespace norvane::sandbox {
namespace {

// Drawn once and then kept in jwt.key, so a restarted sandbox signs with the same key.
constexpr std::size_t kSigningKeyBytes = 32;
// Size of each listener's thread pool, so each listener works on at most 64 connections at a time.
constexpr std::size_t kWorkerThreads = 64;
// Huge bodies go out in pieces of this size: a 150000-byte body goes as 65536, 65536 and 18928
// bytes.
constexpr std::uint64_t kStreamPiece = 64 * 1024;

// The request as it arrived, noted before the pre-routing step adjusts it for httplib; httplib
// handles a request on one thread from parsing to reply.
thread_local RecordedRequest arrival;

// httplib puts the connection's addresses into the header map itself; leaving them out keeps the
// recorded headers to what the client sent.
bool isAddedByHttplib(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Goes through unsigned char because std::tolower on a negative char is undefined.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Runs before routing on both listeners and always returns Unhandled, so the request still reaches
// the handler. Example: a GET with Content-Length 5 is routed as POST, a chunked GET also becomes
// POST, and a GET with neither header gets Content-Length 0.
httplib::Server::HandlerResponse noteArrival(const httplib::Request& request, httplib::Response&) {
  // Starts a fresh record for this request; the body is added later by the handler, once httplib
  // has read it.
  arrival = {request.method, request.target, {}, {}};
  for (const auto& [name, value] : request.headers) {
    if (!isAddedByHttplib(name)) arrival.headers.emplace_back(name, value);
  }
  // httplib reads a body only for POST, PUT, PATCH and DELETE, and waits for the connection to
  // close when such a request has no length. The client sends bodies with GET too, so read them
  // as POST (the handler uses the noted method) and give bodiless requests a zero length.
  auto& adjusted = const_cast<httplib::Request&>(request);
  const bool hasLength = request.has_header("Content-Length");
  const bool chunked =
      lower(request.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
  if (request.method == "GET" && (hasLength || chunked)) adjusted.method = "POST";
  if (!hasLength && !chunked) adjusted.set_header("Content-Length", "0");
  return httplib::Server::HandlerResponse::Unhandled;
}

// An existing directory is no error, so a restart reuses its files.
std::filesystem::path prepareStateDir(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw SandboxError("cannot create " + dir + ": " + error.message());
  return dir;
}

// The file holds the raw random bytes, not text, with owner-only permissions.
std::string loadOrCreateSigningKey(const std::filesystem::path& dir) {
  const auto file = dir / "jwt.key";
  if (std::filesystem::exists(file)) return readFile(file);
  std::array<unsigned char, kSigningKeyBytes> key{};
  // RAND_bytes returns 1 only on success.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    throw SandboxError("cannot draw the signing key");
  }
  std::string text(reinterpret_cast<const char*>(key.data()), key.size());
  writeFile(file, text, 0600);
  return text;
}

void reply(httplib::Response& response, const ApiReply& answer) {
  response.status = answer.status;
  response.set_content(answer.body, answer.contentType.c_str());
}

std::vector<std::string> apiNames(const SandboxOptions& options) {
  std::vector<std::string> names = {"localhost", "127.0.0.1"};
  names.insert(names.end(), options.extraNames.begin(), options.extraNames.end());
  return names;
}

// The certificate of the test world's OpenVPN servers; clients check only that the CA signed it
// for serverAuth, not its names.
void writeOpenvpnCredential(const std::filesystem::path& dir, const CertificateAuthority& authority,
                            const std::string& dialupDomain) {
  // With the default domain vpn.sandbox.test the name is *.vpn.sandbox.test.
  Credential openvpn = authority.issueServer("Norvane Sandbox OpenVPN", {"*." + dialupDomain});
  writeFile(dir / "openvpn-server.crt", openvpn.certificatePem());
  writeFile(dir / "openvpn-server.key", openvpn.keyPem(), 0600);
}

std::string lines(const std::vector<std::string>& items) {
  std::string text;
  // Each item ends with a newline, so an empty list gives empty text.
  for (const std::string& item : items) text += item + "\n";
  return text;
}

// Writes the piece of a huge body that starts at `offset`; returns its length, 0 on failure.
std::size_t writeHugePiece(std::uint64_t size, std::uint64_t offset, httplib::DataSink& sink) {
  // The last piece is shorter: size 100000 at offset 65536 gives 34464 bytes.
  const auto length = static_cast<std::size_t>(std::min(kStreamPiece, size - offset));
  const std::string piece = hugeBodyPart(size, offset, length);
  // A 0 makes both providers return false, which ends the reply.
  return sink.write(piece.data(), piece.size()) ? length : 0;
}

// "/__sandbox/requests?x=1" gives "/__sandbox/requests"; without '?' find returns npos and the
// whole target is kept.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Sends every path and each of the six registered methods to the one handler, so routing is done
// in serve and serveKeyService rather than by httplib.
void configureListener(httplib::Server& server, const Handler& handler) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  // Short, so that a stop does not wait long for idle connections.
  server.set_keep_alive_timeout(1);
  // Otherwise a reply written in two pieces waits for the client's delayed ACK (40 ms).
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler(noteArrival);
  server.Get(".*", handler).Post(".*", handler).Put(".*", handler);
  server.Patch(".*", handler).Delete(".*", handler).Options(".*", handler);
}

// Returns the bound port.
int bindListener(httplib::Server& server, const std::string& address, int port) {
  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(address);
  } else if (!server.bind_to_port(address, port)) {
    bound = -1;
  }
  if (bound < 0) throw SandboxError(fmt::format("cannot listen on {}:{}", address, port));
  return bound;
}

// httplib's stop() does nothing before the listen loop runs; wait for it to start.
void stopListener(httplib::Server& server, const std::atomic<bool>& finished) {
  while (!finished) {
    if (server.is_running()) {
      server.stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Wakes every 200 ms to check the stop token; sigtimedwait returns the signal number only when
// SIGINT or SIGTERM is pending and -1 on timeout.
bool waitForStopSignal(const sigset_t& signals, const std::stop_token& stop) {
  const timespec tick{0, 200'000'000};
  while (!stop.stop_requested()) {
    if (sigtimedwait(&signals, nullptr, &tick) > 0) return true;
  }
  return false;
}

}  // namespace

// Members are built in the header's declaration order: authority_ creates the state directory, so
// signer_ can then read or write jwt.key there, and api_ gets references to members built before
// it.
SandboxServer::SandboxServer(const SandboxOptions& options)
    : options_(options),
      authority_(CertificateAuthority::loadOrCreate(prepareStateDir(options.stateDir))),
      serverCredential_(authority_.issueServer("localhost", apiNames(options))),
      signer_(loadOrCreateSigningKey(options.stateDir)),
      accounts_(makeAccounts(options.accounts)),
      catalogue_(options.dialupDomain),
      devices_(std::filesystem::path(options.stateDir) / "device-credentials"),
      api_(ApiState{options_, accounts_, devices_, catalogue_, signer_, authority_}),
      http_(serverCredential_.certificate.get(), serverCredential_.key.get()) {
  const std::filesystem::path dir = options.stateDir;
  // The API certificate and key, for the test world to trust and use.
  writeFile(dir / "server.crt", serverCredential_.certificatePem());
  writeFile(dir / "server.key", serverCredential_.keyPem(), 0600);
  writeOpenvpnCredential(dir, authority_, options.dialupDomain);
  setUpKeyService();
  // Last: the test world takes this file as the sign that the others are there.
  writeFile(dir / "dialup-hosts", lines(catalogue_.dialupHostNames()));
  if (!http_.is_valid()) throw SandboxError("cannot set up TLS with the server certificate");
  configureListener(http_, [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response);
  });
}

// Does nothing unless the key service is on. Its KeyService shares devices_ with the API; an
// unknown certificate name falls back to pinned. The listener starts with the pinned credential,
// and attach hands keyCertificates_ the listener's SSL context.
void SandboxServer::setUpKeyService() {
  const KeyServiceOptions& service = options_.keyService;
  if (!service.enabled) return;
  keyCertificates_ = std::make_unique<KeyServiceCertificates>(
      service.dir, options_.dialupDomain, std::vector<std::string>{service.listenAddress},
      keyCertificateNamed(service.certificate).value_or(KeyCertificate::kPinned));
  keyService_ =
      std::make_unique<KeyService>(devices_, WireguardInterface(service.wireguardInterface));
  const Credential& pinned = keyCertificates_->pinned();
  keyHttp_ = std::make_unique<httplib::SSLServer>(pinned.certificate.get(), pinned.key.get());
  if (!keyHttp_->is_valid()) throw SandboxError("cannot set up TLS for the key service");
  keyCertificates_->attach(keyHttp_->ssl_context());
  configureListener(*keyHttp_,
                    [this](const httplib::Request& request, httplib::Response& response) {
                      serveKeyService(request, response);
                    });
}

std::string SandboxServer::bind() {
  const int port = bindListener(http_, options_.listenAddress, options_.listenPort);
  std::string url = fmt::format("https://{}:{}/v2", options_.listenAddress, port);
  writeFile(std::filesystem::path(options_.stateDir) / "url", url + "\n");
  return url;
}

std::string SandboxServer::bindKeyService() {
  // Empty text tells runSandbox to print no key service line.
  if (!keyHttp_) return "";
  const KeyServiceOptions& service = options_.keyService;
  const int port = bindListener(*keyHttp_, service.listenAddress, service.listenPort);
  std::string url = fmt::format("https://{}:{}", service.listenAddress, port);
  writeFile(std::filesystem::path(service.dir) / "url", url + "\n");
  return url;
}

// The key service listens on its own thread and the API on the calling one; either loop ending
// stops both. keyServed_ starts true, so without a key service only the API's loop decides the
// result.
bool SandboxServer::run() {
  std::jthread keyListener;
  if (keyHttp_) {
    keyListener = std::jthread([this] {
      keyServed_ = keyHttp_->listen_after_bind();
      keyFinished_ = true;
      // Without its key service the world is broken: end the sandbox with it.
      stop();
    });
  }
  const bool served = http_.listen_after_bind();
  finished_ = true;
  stop();
  // Joined before reading keyServed_, so its value is final.
  if (keyListener.joinable()) keyListener.join();
  return served && keyServed_;
}

// Can run several times, from the watcher, from run and from the key thread; a listener whose loop
// has finished is skipped at once.
void SandboxServer::stop() {
  held_.stop();
  stopListener(http_, finished_);
  if (keyHttp_) stopListener(*keyHttp_, keyFinished_);
}

// Joins the request as sent (method, target, headers) with the body httplib read. Control requests
// are neither logged nor matched by switches, so a test can always reach the controls.
void SandboxServer::serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest received = arrival;
  received.body = request.body;
  if (pathOf(received.target).starts_with("/__sandbox/")) {
    serveControl(received, response);
    return;
  }
  log_.add(received);
  // A switch matching method and target replaces the API's reply.
  if (auto failure = switches_.take(received.method, received.target)) {
    applyFailure(*failure, request, response);
    return;
  }
  serveApi(received, request, response);
}

// Routes on httplib's path, which has no query, but passes the method the client sent.
// "/v2/sessions" gives "/sessions"; "/v2" alone gets 404 since the slash is required.
void SandboxServer::serveApi(const RecordedRequest& received, const httplib::Request& request,
                             httplib::Response& response) {
  constexpr std::string_view kBase = "/v2";
  if (!request.path.starts_with(std::string(kBase) + "/")) {
    reply(response, errorReply(404, static_cast<int>(ErrorCode::kNotFound),
                               "No such endpoint: " + received.method + " " + request.path));
    return;
  }
  ApiRequest apiRequest;
  apiRequest.method = received.method;
  apiRequest.path = request.path.substr(kBase.size());
  for (const auto& [key, value] : request.params) apiRequest.query.emplace(key, value);
  // Names lowercased so the API can look headers up regardless of case.
  for (const auto& [name, value] : received.headers) apiRequest.headers.emplace(lower(name), value);
  apiRequest.body = received.body;
  // Seconds since the epoch.
  apiRequest.now = static_cast<std::int64_t>(std::time(nullptr));
  reply(response, api_.answer(apiRequest));
}

// Matches method plus query-less path. An ApiError from any branch, such as from
// FailureSwitch::fromJson or keyServiceControl, becomes an error reply.
void SandboxServer::serveControl(const RecordedRequest& received, httplib::Response& response) {
  const std::string path = pathOf(received.target);
  const std::string action = received.method + " " + path;
  try {
    if (action == "POST /__sandbox/fail") {
      // With exceptions off, bad JSON yields a discarded value, left to fromJson to judge.
      Json body = Json::parse(received.body, nullptr, false);
      const Json added = switches_.add(FailureSwitch::fromJson(body));
      // A body given as base64 need not be UTF-8 text.
      reply(response,
            {200, Json{{"added", added}}.dump(-1, ' ', false, Json::error_handler_t::replace)});
    } else if (action == "POST /__sandbox/reset") {
      // Clears switches, log and devices, frees held requests and restores the key service's
      // starting certificate.
      switches_.clear();
      log_.clear();
      devices_.clear();
      held_.releaseAll();
      if (keyCertificates_) keyCertificates_->reset();
      reply(response, {200, R"({"reset":true})"});
    } else if (action == "GET /__sandbox/requests") {
      reply(response, {200, log_.toJson().dump(-1, ' ', false, Json::error_handler_t::replace)});
    } else if (action == "GET /__sandbox/keyservice" || action == "POST /__sandbox/keyservice") {
      reply(response, {200, keyServiceControl(received).dump()});
    } else if (action == "DELETE /__sandbox/requests") {
      log_.clear();
      reply(response, {200, R"({"cleared":true})"});
    } else {
      reply(response,
            errorReply(404, static_cast<int>(ErrorCode::kNotFound), "No such control: " + action));
    }
  } catch (const ApiError& error) {
    reply(response, errorReply(error.status(), error.code(), error.what()));
  }
}

// A POST must be exactly {"certificate": name} with a known name; an extra key, a non-string or an
// unknown name gives 400. GET and POST both return the selected certificate and the peers.
Json SandboxServer::keyServiceControl(const RecordedRequest& received) {
  if (!keyService_) {
    throw ApiError(404, ErrorCode::kNotFound, "The key service is off (see --key-service)");
  }
  if (received.method == "POST") {
    const Json body = Json::parse(received.body, nullptr, false);
    const bool onlyCertificate = body.is_object() && body.size() == 1 &&
                                 body.contains("certificate") && body["certificate"].is_string();
    const auto certificate = onlyCertificate
                                 ? keyCertificateNamed(body["certificate"].get<std::string>())
                                 : std::nullopt;
    if (!certificate) {
      throw ApiError(400, ErrorCode::kBadRequest,
                     R"(Expected {"certificate":"pinned"|"other-ca"|"other-host"})");
    }
    keyCertificates_->select(*certificate);
  }
  return {{"certificate", nameOf(keyCertificates_->selected())}, {"peers", keyService_->peers()}};
}

void SandboxServer::serveKeyService(const httplib::Request& request, httplib::Response& response) {
  // Logged in the same log as the API and open to the same switches; the service gets the target
  // with its query.
  RecordedRequest received = arrival;
  received.body = request.body;
  log_.add(received);
  if (auto failure = switches_.take(received.method, received.target)) {
    applyFailure(*failure, request, response);
    return;
  }
  const ApiReply answer = keyService_->answer(
      {received.method, received.target, request.get_header_value("Authorization"),
       request.get_header_value("Content-Type"), received.body});
  // A 401 carries a Basic challenge.
  if (answer.status == 401) response.set_header("WWW-Authenticate", R"(Basic realm="key service")");
  reply(response, answer);
}

void SandboxServer::applyFailure(const FailureSwitch& failure, const httplib::Request& request,
                                 httplib::Response& response) {
  if (failure.kind == FailureKind::kHuge) return serveHuge(failure, response);
  if (failure.kind == FailureKind::kCut) return serveCut(failure, response);
  // Every kind other than huge, cut and hang gets a canned reply.
  if (failure.kind != FailureKind::kHang) {
    CannedReply canned = cannedReply(failure);
    response.status = canned.status;
    response.set_content(canned.body, canned.contentType.c_str());
    return;
  }
  // The socket is shut down after the hold, so the 503 never reaches the client; only TLS
  // connections, as on both listeners, carry request.ssl.
  held_.hold(failure.seconds);
  // Drop the connection instead of answering: whatever httplib writes next goes nowhere.
  if (request.ssl != nullptr) ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
  response.status = 503;
}

// Streamed, never held whole: a client that reads it all holds it all.
void SandboxServer::serveHuge(const FailureSwitch& failure, httplib::Response& response) {
  // With a declared length httplib passes each offset; chunked replies count the bytes sent
  // themselves.
  response.status = failure.status;
  const std::uint64_t size = failure.bytes;
  if (!failure.chunked) {
    response.set_content_provider(static_cast<std::size_t>(size), "application/json",
                                  [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return writeHugePiece(size, offset, sink) > 0;
                                  });
    return;
  }
  // Shared, since httplib keeps copies of the lambda and every call must see the same count.
  auto sent = std::make_shared<std::uint64_t>(0);
  response.set_chunked_content_provider(
      "application/json", [size, sent](std::size_t, httplib::DataSink& sink) {
        // All bytes sent, or a size of 0: end the chunked stream.
        if (*sent == size) {
          sink.done();
          return true;
        }
        const std::size_t written = writeHugePiece(size, *sent, sink);
        *sent += written;
        return written > 0;
      });
}

// The reply's full length is declared, half of it is sent, and then the connection closes: a
// provider that fails makes httplib drop the connection.
void SandboxServer::serveCut(const FailureSwitch& failure, httplib::Response& response) {
  // Example: a 10-byte body declares length 10, the first call writes bytes 0 to 4 and returns
  // false; a body under 2 bytes sends nothing.
  CannedReply canned = cannedReply(failure);
  response.status = canned.status;
  auto body = std::make_shared<std::string>(std::move(canned.body));
  response.set_content_provider(body->size(), canned.contentType,
                                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  const std::size_t half = body->size() / 2;
                                  if (offset < half) {
                                    sink.write(body->data() + offset, half - offset);
                                  }
                                  return false;
                                });
}

int runSandbox(const SandboxOptions& options) {
  // Writing to a connection the client closed, or one a hang shut down, then returns an error
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so every thread inherits the mask and only the watcher
  // below takes these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Construction and binding raise SandboxError before any listener runs.
  SandboxServer server(options);
  std::cout << "Sandbox API: " << server.bind() << std::endl;
  if (std::string keyUrl = server.bindKeyService(); !keyUrl.empty()) {
    std::cout << "Key service: " << keyUrl << std::endl;
  }
  std::jthread watcher([&](const std::stop_token& stop) {
    if (waitForStopSignal(signals, stop)) server.stop();
  });
  const bool served = server.run();
  // The watcher sees this within 200 ms and its thread is joined when the jthread leaves scope.
  watcher.request_stop();
  return served ? 0 : 1;
}

}  // namespace norvane::sandbox
