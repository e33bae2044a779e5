// The program reaches the driver and the HTTP client through generated stubs, so that their
// libraries load with the first call rather than at start. This test program is linked the same
// way (the other tests link the libraries as usual).
#include "platform/deferred/table.h"

#include <curl/curl.h>
#include <mongoc/mongoc.h>

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

// Each function's first call passes through its stub's resolver: arguments in registers (three
// for the option setter), strings back, a bool out.
std::string use_driver() {
  bson_error_t error;
  mongoc_uri_t* uri = mongoc_uri_new_with_error("mongodb://ana@h1:27017,h2:27018/?appname=orders", &error);
  if (!uri) return std::string("no uri: ") + error.message;
  std::ostringstream out;
  out << mongoc_uri_get_username(uri) << " " << mongoc_uri_get_appname(uri);
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri); host; host = host->next)
    out << " " << host->host << ":" << host->port;
  out << " " << mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 1234);
  mongoc_uri_destroy(uri);
  return out.str();
}

// Variadic calls: the vector-register count in %al and the variadic arguments must arrive intact.
std::string use_http_client() {
  int marker = 0;
  CURL* handle = curl_easy_init();
  if (!handle) return "no handle";
  std::ostringstream out;
  out << curl_easy_setopt(handle, CURLOPT_PRIVATE, &marker) << " " << curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 2500L);
  void* back = nullptr;
  out << " " << curl_easy_getinfo(handle, CURLINFO_PRIVATE, &back) << " " << (back == &marker);
  curl_easy_cleanup(handle);
  out << " " << (std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)).empty() ? "" : "text");
  return out.str();
}

TEST(DeferredLibraries, LoadWithTheFirstCallFromAnyThread) {
  ASSERT_FALSE(orvendix::deferred::loaded());
  EXPECT_FALSE(mapped("libmongoc-1.0.so"));
  EXPECT_FALSE(mapped("libcurl.so"));

  // Eight threads make their first calls at once; each gets the real functions.
  constexpr int threads = 8;
  std::barrier start(threads);
  std::vector<std::string> results(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = i % 2 ? use_http_client() : use_driver();
    });
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < threads; ++i)
    EXPECT_EQ(results[i], i % 2 ? "0 0 0 1 text" : "ana orders h1:27017 h2:27018 1") << i;

  EXPECT_TRUE(orvendix::deferred::loaded());
  EXPECT_TRUE(mapped("libmongoc-1.0.so"));
  EXPECT_TRUE(mapped("libcurl.so"));
}

}  // namespace
