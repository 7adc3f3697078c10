/*
 * Converts and masks parsed JSON values for the reply readers; failed parsing and conversion leave
 * as Poco exceptions for the caller to catch.
 */
#include "other/replyjson.h"

#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace replyjson {

// Text with no leading number gives 0, while an empty value makes convert throw; TextOf tests for
// that case first.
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

// The recursion works on copies of the values, yet a copy holds the same shared object or array,
// so the masking reaches the caller's tree.
void MaskMembers(Poco::Dynamic::Var& value, bool (*isSecret)(const std::string& name)) {
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        Poco::JSON::Object::Ptr object = value.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull()) return;
        std::vector<std::string> names;
        object->getNames(names);
        for (const std::string& name : names) {
            if (isSecret(name)) {
                // A picked member is replaced whole, without going into it: with "a" picked,
                // {"a":{"b":1}} becomes {"a":"***"}.
                object->set(name, std::string("***"));
                continue;
            }
            Poco::Dynamic::Var child = object->get(name);
            MaskMembers(child, isSecret);
        }
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        Poco::JSON::Array::Ptr array = value.extract<Poco::JSON::Array::Ptr>();
        for (unsigned int i = 0; !array.isNull() && i < array->size(); ++i) {
            Poco::Dynamic::Var item = array->get(i);
            MaskMembers(item, isSecret);
        }
    }
}

}  // namespace replyjson
