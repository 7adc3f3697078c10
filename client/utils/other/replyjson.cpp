#include "other/replyjson.h"

#include <Poco/JSON/Parser.h>

#include <cstdlib>

namespace replyjson {

int IntOf(const Poco::Dynamic::Var& value) { return std::atoi(value.convert<std::string>().c_str()); }

std::string TextOf(const Poco::Dynamic::Var& value) {
    if (value.isEmpty()) return std::string();
    return value.convert<std::string>();
}

Poco::JSON::Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var root = parser.parse(text);
    return root.extract<Poco::JSON::Object::Ptr>();
}

std::string ExceptionText(const Poco::Exception& e) { return std::string(e.name()) + "===" + e.message(); }

}  // namespace replyjson
