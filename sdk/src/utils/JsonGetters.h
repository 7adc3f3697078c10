// Typed reads out of JsonCpp values that never throw and never abort on a
// wrong type: each checks the value's type before converting it. Each returns
// true when it produced a value.
//
// Exported from winkqsdk; the parameters are JsonCpp values and standard
// strings and vectors, so a host must use the same JsonCpp and C++ library.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

// Parses a whole JSON text with the default reader into *root. False for a
// text that is not JSON, including nesting deeper than the reader's limit
// (which the reader reports by throwing).
bool ParseJsonText(const std::string& text, Json::Value* root);

// Copies the member key of an object (a null member counts as present) into
// *out. False, *out unchanged, for a non-object or a missing member.
bool GetValueFromJsonObject(const Json::Value& object, const std::string& key, Json::Value* out);

// A string as is; a boolean as true/false; an integer as all its decimal
// digits (a real without fraction in the 32-bit signed or unsigned range as
// well); any other real in the stream's default notation (3.5, 5e+09). False,
// *out unchanged, for null, arrays and objects.
bool GetStringFromJson(const Json::Value& value, std::string* out);

// A string is read as strtol reads a base-10 32-bit number: true only when a
// digit was read, nothing follows and nothing overflowed; *out receives the
// parsed value in every case (0, the leading number, or the range limit).
// Other values: null 0, a boolean 0/1, an integer in range, a real in range
// truncated toward zero; otherwise false with *out unchanged.
bool GetIntFromJson(const Json::Value& value, int* out);

// As GetIntFromJson with strtoul and a 32-bit unsigned int: a leading minus
// negates modulo 2^32 ("-1" gives 4294967295, true); an overflow gives
// 4294967295 and false.
bool GetUIntFromJson(const Json::Value& value, unsigned int* out);

// A string only when it is exactly "true" or "false"; null false; a boolean;
// a number true when not 0. Other strings, arrays and objects: false with
// *out unchanged.
bool GetBoolFromJson(const Json::Value& value, bool* out);

// Empties *out; for an array appends a copy of each element in order and
// returns true; otherwise false.
bool JsonArrayToValueVector(const Json::Value& value, std::vector<Json::Value>* out);

// Member key of an object read with GetStringFromJson; false with out
// unchanged when the object has no such member or it is not a scalar.
bool GetStringFromWord(Json::Value object, std::string key, std::string& out);  // name fixed by the design

// Member key of an object read with GetIntFromJson. A member text that does
// not parse gives false but out has received the parsed value; a missing
// member leaves out unchanged.
bool GetIntFromWord(Json::Value object, std::string key, int& out);  // name fixed by the design
