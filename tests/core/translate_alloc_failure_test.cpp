// Every allocation of every shared translator made to fail in turn: the
// translator must say so, and leave a destination whose counts all have
// their elements and that the free walk releases completely (the sanitizer
// build checks for leaks and bad frees).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "failing_allocation.h"
#include "ndmp/core/ndmp2_translate.h"
#include "ndmp/core/ndmp3_translate.h"
#include "ndmp/core/ndmp4_translate.h"
#include "ndmp/core/ndmp_translate_convert.h"
#include "translated_body.h"

namespace {

using test::expect_device_elements;
using test::expect_elements;
using test::sweep_allocations;
using test::text;
using test::Translated;

// Translates into a fresh destination, checks it with `check`, frees it.
template <typename T, typename Translate, typename Check>
int translate_into(bool_t (*codec)(XDR*, T*), Translate translate, Check check) {
  // The destination lives only for this call, so each run starts from a fresh one, and check sees
  // exactly what the translator left, even after a failed allocation, before Translated releases
  // it at scope end.
  Translated<T> dst(codec);
  int rc = translate(&dst.v);
  check(dst.v);
  return rc;
}

template <typename T, typename Translate>
int translate_into(bool_t (*codec)(XDR*, T*), Translate translate) {
  // For destinations with no list to check, such as a single string, the check is a lambda that
  // does nothing.
  return translate_into(codec, translate, [](const T&) {});
}

// An environment list into the env of a data get-env reply.
template <typename T, typename S, size_t N, typename Dup>
int env_into(bool_t (*codec)(XDR*, T*), const S (&src)[N], Dup dup) {
  // N is deduced from the source array's type, so dup always gets the real element count. It fills
  // env_val and env_len through their addresses, and the check then holds env_len against the
  // elements present.
  return translate_into(
      codec, [&](T* d) { return dup(src, N, &d->env.env_val, &d->env.env_len); },
      [](const T& d) { expect_elements(d.env.env_val, d.env.env_len, "env"); });
}

// A name list into the nlist of a data start-recover request.
template <typename T, typename S, size_t N, typename Dup>
int names_into(bool_t (*codec)(XDR*, T*), const S (&src)[N], Dup dup) {
  // Same shape as env_into, but the list is the request's nlist. The version 9 source has three
  // names and the others two, so the counts differ by direction.
  return translate_into(
      codec, [&](T* d) { return dup(src, N, &d->nlist.nlist_val, &d->nlist.nlist_len); },
      [](const T& d) { expect_elements(d.nlist.nlist_val, d.nlist.nlist_len, "nlist"); });
}

// Environment lists, names, authentication data and addresses of every
// version, and device information of versions 3 and 4.
ndmp2_pval v2_env[] = {{text("A"), text("1")}, {text("B"), text("2")}};
ndmp3_pval v3_env[] = {{text("A"), text("1")}, {text("B"), text("2")}};
ndmp4_pval v4_env[] = {{text("A"), text("1")}, {text("B"), text("2")}};
ndmp9_pval v9_env[] = {{text("A"), text("1")}, {text("B"), text("2")}};

// Name layouts differ by version: version 2 has two strings and two numbers, versions 3 and 4 have
// four strings and two numbers, and version 9 has two strings and a validity-tagged number.
ndmp2_name v2_names[] = {{text("/a"), text("/r/a"), 0, 1}, {text("/b"), text("/s"), 0, 2}};
ndmp3_name v3_names[] = {{text("/a"), text("/r"), text(""), text(""), 0, 1},
                         {text("/b"), text("/r"), text("c"), text(""), 0, 2}};
ndmp4_name v4_names[] = {{text("/a"), text("/r"), text("a"), text(""), 0, 1},
                         {text("/b"), text(""), text(""), text(""), 0, 2}};
ndmp9_name v9_names[] = {{text("/a"), text("/r/a"), {NDMP9_VALIDITY_VALID, 1}},
                         {text("."), text("/r"), {NDMP9_VALIDITY_VALID, 2}},
                         {text("/b"), text("/x"), {NDMP9_VALIDITY_VALID, 2}}};

// Capabilities point into v3_env with counts 2 and 1, and device m2 reuses only the first of
// v3_caps, so nested lists of several lengths are swept.
ndmp3_device_capability v3_caps[] = {{text("/dev/a"), 1, {2, v3_env}},
                                     {text("/dev/b"), 2, {1, v3_env}}};
ndmp3_device_info v3_devices[] = {{text("m1"), {2, v3_caps}}, {text("m2"), {1, v3_caps}}};
ndmp4_device_capability v4_caps[] = {{text("/dev/a"), 1, {2, v4_env}},
                                     {text("/dev/b"), 2, {1, v4_env}}};
ndmp4_device_info v4_devices[] = {{text("m1"), {2, v4_caps}}, {text("m2"), {1, v4_caps}}};
// The second capability leaves both validity-tagged fields zero-initialized by {}.
ndmp9_device_capability v9_caps[] = {
    {text("/dev/a"), {NDMP9_VALIDITY_VALID, 1}, {NDMP9_VALIDITY_VALID, 1}, {2, v9_env}},
    {text("/dev/b"), {}, {}, {1, v9_env}}};
ndmp9_device_info v9_devices[] = {{text("m1"), {2, v9_caps}}, {text("m2"), {1, v9_caps}}};

// Builds authentication data of any version from a pointer to its union member. The version 9 enum
// value is cast to the version's own type, and the rest of the struct is value-initialized.
template <typename Auth, typename Union>
Auth auth_text(Union Auth::*u) {
  Auth a{};
  a.auth_type = static_cast<decltype(a.auth_type)>(NDMP9_AUTH_TEXT);
  (a.*u).auth_text = {text("user"), text("secret")};
  return a;
}

template <typename Auth, typename Union>
Auth auth_md5(Union Auth::*u) {
  Auth a{};
  // Only the id is set; the digest keeps the zeros from value-initialization.
  a.auth_type = static_cast<decltype(a.auth_type)>(NDMP9_AUTH_MD5);
  (a.*u).auth_md5.auth_id = text("user");
  return a;
}

// Two devices into the tape list of a tape-information reply.
template <typename S, typename Dup>
int devices_to_9(const S* src, Dup dup) {
  // The count passed is always 2, matching the two-entry v3_devices and v4_devices arrays the
  // callers give.
  return translate_into(
      xdr_ndmp9_config_get_tape_info_reply,
      [&](ndmp9_config_get_tape_info_reply* d) {
        auto& l = d->config_info.tape_info;
        return dup(src, 2, &l.tape_info_val, &l.tape_info_len);
      },
      [](const ndmp9_config_get_tape_info_reply& d) {
        expect_device_elements(d.config_info.tape_info.tape_info_val,
                               d.config_info.tape_info.tape_info_len);
      });
}

// The source is always the version 9 device list; T is the version 3 or 4 tape-info reply whose
// tape_info the translator fills.
template <typename T, typename Dup>
int devices_from_9(bool_t (*codec)(XDR*, T*), Dup dup) {
  return translate_into(
      codec,
      [&](T* d) {
        return dup(v9_devices, 2, &d->tape_info.tape_info_val, &d->tape_info.tape_info_len);
      },
      [](const T& d) {
        expect_device_elements(d.tape_info.tape_info_val, d.tape_info.tape_info_len);
      });
}

// A named case whose run translates into a fresh destination and returns the translator's result,
// so it can be run any number of times.
struct Sweep_Case {
  const char* name;
  std::function<int()> run;
};

// Each case takes its source from the static arrays above and builds its destination inside
// translate_into.
const Sweep_Case sweep_cases[] = {
    {"convert_strdup",
     [] {
       return translate_into(xdr_ndmp9_log_file_request, [](ndmp9_log_file_request* d) {
         return convert_strdup("name", &d->name);
       });
     }},
    // Environment lists.
    {"ndmp_2to9_pval_vec_dup",
     [] { return env_into(xdr_ndmp9_data_get_env_reply, v2_env, ndmp_2to9_pval_vec_dup); }},
    {"ndmp_9to2_pval_vec_dup",
     [] { return env_into(xdr_ndmp2_data_get_env_reply, v9_env, ndmp_9to2_pval_vec_dup); }},
    {"ndmp_3to9_pval_vec_dup",
     [] { return env_into(xdr_ndmp9_data_get_env_reply, v3_env, ndmp_3to9_pval_vec_dup); }},
    {"ndmp_9to3_pval_vec_dup",
     [] { return env_into(xdr_ndmp3_data_get_env_reply, v9_env, ndmp_9to3_pval_vec_dup); }},
    {"ndmp_4to9_pval_vec_dup",
     [] { return env_into(xdr_ndmp9_data_get_env_reply, v4_env, ndmp_4to9_pval_vec_dup); }},
    {"ndmp_9to4_pval_vec_dup",
     [] { return env_into(xdr_ndmp4_data_get_env_reply, v9_env, ndmp_9to4_pval_vec_dup); }},
    // Recover names.
    {"ndmp_2to9_name_vec_dup",
     [] {
       return names_into(xdr_ndmp9_data_start_recover_request, v2_names, ndmp_2to9_name_vec_dup);
     }},
    {"ndmp_9to2_name_vec_dup",
     [] {
       return names_into(xdr_ndmp2_data_start_recover_request, v9_names, ndmp_9to2_name_vec_dup);
     }},
    {"ndmp_3to9_name_vec_dup",
     [] {
       return names_into(xdr_ndmp9_data_start_recover_request, v3_names, ndmp_3to9_name_vec_dup);
     }},
    {"ndmp_9to3_name_vec_dup",
     [] {
       return names_into(xdr_ndmp3_data_start_recover_request, v9_names, ndmp_9to3_name_vec_dup);
     }},
    {"ndmp_4to9_name_vec_dup",
     [] {
       return names_into(xdr_ndmp9_data_start_recover_request, v4_names, ndmp_4to9_name_vec_dup);
     }},
    {"ndmp_9to4_name_vec_dup",
     [] {
       return names_into(xdr_ndmp4_data_start_recover_request, v9_names, ndmp_9to4_name_vec_dup);
     }},
    // Authentication data.
    {"ndmp_2to9_auth_data text",
     [] {
       // Static, so the source is built once; the captureless lambda below may name it because
       // static locals need no capture.
       static const ndmp2_auth_data src = auth_text(&ndmp2_auth_data::ndmp2_auth_data_u);
       return translate_into(xdr_ndmp9_auth_data,
                             [](ndmp9_auth_data* d) { return ndmp_2to9_auth_data(&src, d); });
     }},
    {"ndmp_9to3_auth_data text",
     [] {
       static const ndmp9_auth_data src = auth_text(&ndmp9_auth_data::ndmp9_auth_data_u);
       return translate_into(xdr_ndmp3_auth_data,
                             [](ndmp3_auth_data* d) { return ndmp_9to3_auth_data(&src, d); });
     }},
    {"ndmp_4to9_auth_data md5",
     [] {
       static const ndmp4_auth_data src = auth_md5(&ndmp4_auth_data::ndmp4_auth_data_u);
       return translate_into(xdr_ndmp9_auth_data,
                             [](ndmp9_auth_data* d) { return ndmp_4to9_auth_data(&src, d); });
     }},
    {"ndmp_9to4_auth_data text",
     [] {
       static const ndmp9_auth_data src = auth_text(&ndmp9_auth_data::ndmp9_auth_data_u);
       return translate_into(xdr_ndmp4_auth_data,
                             [](ndmp4_auth_data* d) { return ndmp_9to4_auth_data(&src, d); });
     }},
    // Version 4 sends a TCP address as a list.
    {"ndmp_9to4_addr",
     [] {
       // A TCP address in version 9's single form. Version 4 turns it into a list, so the check
       // holds its count against its elements.
       static ndmp9_addr src{NDMP9_ADDR_TCP, {{0x7f000001, 10000}}};
       return translate_into(
           xdr_ndmp4_addr, [](ndmp4_addr* d) { return ndmp_9to4_addr(&src, d); },
           [](const ndmp4_addr& d) {
             expect_elements(d.ndmp4_addr_u.tcp_addr.tcp_addr_val,
                             d.ndmp4_addr_u.tcp_addr.tcp_addr_len, "addresses");
           });
     }},
    // Device information.
    {"ndmp_3to9_device_info_vec_dup",
     [] { return devices_to_9(v3_devices, ndmp_3to9_device_info_vec_dup); }},
    {"ndmp_9to3_device_info_vec_dup",
     [] {
       return devices_from_9(xdr_ndmp3_config_get_tape_info_reply, ndmp_9to3_device_info_vec_dup);
     }},
    {"ndmp_4to9_device_info_vec_dup",
     [] { return devices_to_9(v4_devices, ndmp_4to9_device_info_vec_dup); }},
    {"ndmp_9to4_device_info_vec_dup",
     [] {
       return devices_from_9(xdr_ndmp4_config_get_tape_info_reply, ndmp_9to4_device_info_vec_dup);
     }},
};

TEST(TranslateAllocationFailure, EachAllocationFailsInTurn) {
  // SCOPED_TRACE labels any failure with the case's name, and EXPECT_GT rather than ASSERT keeps
  // the loop going through every case. A case whose sweep returns zero is reported as allocating
  // nothing.
  for (const Sweep_Case& c : sweep_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(sweep_allocations(c.run), 0) << "allocates nothing";
  }
}

}  // namespace
