// Shared pieces of the local service's back-end tests (CloudGameTest,
// CloudQueueTest, CloudControlsTest): a form POST over 127.0.0.1, the
// reading of a JSON reply, and the deciphering of a session "result" under
// the test's key and IV. Header only; each call stands alone (no shared
// state), so tests may call them from any thread.
#pragma once

#include <Poco/Base64Decoder.h>
#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace kqservicetest {

// POSTs the form body to the path on 127.0.0.1:port; the reply's body.
inline std::string PostForm(uint16_t port, const std::string& path, const std::string& body) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("POST", path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/x-www-form-urlencoded");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string out;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), out);
    return out;
}

// The JSON value of a text; a text that does not parse fails the test.
inline Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(b, in, &v, &errors)) << text;
    return v;
}

// AES-256-CBC deciphering of a base64 text under a 32-byte key and a 16-byte
// IV.
inline std::string DecryptResult(const std::string& b64, const char* key, const char* iv) {
    std::istringstream in(b64);
    Poco::Base64Decoder decoder(in);
    std::string raw;
    Poco::StreamCopier::copyToString(decoder, raw);
    Poco::Crypto::CipherKey::ByteVec k(key, key + 32);
    Poco::Crypto::CipherKey::ByteVec v(iv, iv + 16);
    Poco::Crypto::Cipher::Ptr cipher(
        Poco::Crypto::CipherFactory::defaultFactory().createCipher(Poco::Crypto::CipherKey("aes-256-cbc", k, v)));
    return cipher->decryptString(raw, Poco::Crypto::Cipher::ENC_NONE);
}

}  // namespace kqservicetest
