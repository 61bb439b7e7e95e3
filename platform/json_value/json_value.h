/*
 * The JSON value library: values, member getters, text in and out.
 */
#ifndef PLATFORM_JSON_VALUE_JSON_VALUE_H
#define PLATFORM_JSON_VALUE_JSON_VALUE_H

#include "platform/json_value/json_object_get.h"
#include "platform/json_value/json_reader.h"
#include "platform/json_value/json_spirit_value.h"
#include "platform/json_value/json_writer.h"

#endif
