// Reading the back end's JSON replies with Poco: the few conversions every
// reply reader of the client needs. No I/O; any thread.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <string>

namespace replyjson {

// The integer at the start of a value's text form ("200", 200, " 200x").
int IntOf(const Poco::Dynamic::Var& value);
// A value's text form; empty for an empty value.
std::string TextOf(const Poco::Dynamic::Var& value);
// The reply's top-level object. Throws Poco's JSON and conversion exceptions
// for a text that is not JSON or whose top level is no object, so that the
// caller's one catch treats it as unreadable.
Poco::JSON::Object::Ptr ParseObject(const std::string& text);
// "<exception name>===<message>", as the request logs write it.
std::string ExceptionText(const Poco::Exception& e);
// Replaces, at any depth of objects and arrays, the value of every member
// whose name `isSecret` picks with "***".
void MaskMembers(Poco::Dynamic::Var& value, bool (*isSecret)(const std::string& name));

}  // namespace replyjson
