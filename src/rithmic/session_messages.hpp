/*
 * Declares the session messages sent and received to open, keep and close a plant connection, each
 * a plain struct of optional values and lists paired with a Schema specialization that gives its
 * name and the wire field number of every member. In each pair the struct members and the table
 * entries both run in ascending field number. Every message carries template_id under 154467 and
 * user_msg under 132760, and each response also carries rp_code under 132766. Requests start
 * template_id at their own kTemplateId, so a request built with no further setup already names its
 * template. Responses start it at 0, so it holds only what a decoded frame supplies.
 */
#pragma once
// Messages that open, keep alive and close a plant connection: log-in, system list, heartbeat, log-out, login info.
#include <cstdint>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// Template 10, answered by ResponseLogin (template 11); plant_kind and system_name pick the plant
// and system the session joins.
struct RequestLogin {
  static constexpr std::int32_t kTemplateId = 10;
  OptText client_name;
  OptText login_password;
  OptText user;
  OptText client_version;
  // Repeated text written under 132760, the same number in every message of this file.
  TextList user_msg;
  OptText field_144020;  // the next four exist in the message but are never set by this system
  OptText field_144021;
  TextList field_144108;
  OptInt plant_kind;
  OptText system_name;
  OptText template_version;
  OptBool field_153644;
  // Defaults to kTemplateId so a default-built request is ready to encode without setting its id
  // by hand.
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestLogin> {
  static constexpr std::string_view kName = "RequestLogin";
  // Pairs each member with the wire field number it is written and read under; a member left out
  // of this table has no field number at all.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestLogin, client_name, 130002),
      DK_RITHMIC_FIELD(RequestLogin, login_password, 130004),
      DK_RITHMIC_FIELD(RequestLogin, user, 131003),
      DK_RITHMIC_FIELD(RequestLogin, client_version, 131803),
      DK_RITHMIC_FIELD(RequestLogin, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestLogin, field_144020, 144020),
      DK_RITHMIC_FIELD(RequestLogin, field_144021, 144021),
      DK_RITHMIC_FIELD(RequestLogin, field_144108, 144108),
      DK_RITHMIC_FIELD(RequestLogin, plant_kind, 153621),
      DK_RITHMIC_FIELD(RequestLogin, system_name, 153628),
      DK_RITHMIC_FIELD(RequestLogin, template_version, 153634),
      DK_RITHMIC_FIELD(RequestLogin, field_153644, 153644),
      DK_RITHMIC_FIELD(RequestLogin, template_id, 154467),
  };
};

// All members are optional or lists except template_id, so a reply that carries only result codes
// still fits this struct.
struct ResponseLogin {
  static constexpr std::int32_t kTemplateId = 11;
  TextList user_msg;
  // A list, since one reply can hold more than one result code.
  TextList rp_code;
  OptText unique_user_id;
  // A double, so a fractional interval such as 7.5 is kept as sent.
  OptDouble heartbeat_interval;
  OptText template_version;
  OptText fcm_id;
  OptText ib_id;
  // Starts at 0 rather than kTemplateId, matching the 0 that peek_template_id gives a frame
  // without field 154467.
  std::int32_t template_id = 0;
  OptText country_code;
  OptText state_code;
};
template <>
struct Schema<ResponseLogin> {
  static constexpr std::string_view kName = "ResponseLogin";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseLogin, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseLogin, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseLogin, unique_user_id, 153428),
      DK_RITHMIC_FIELD(ResponseLogin, heartbeat_interval, 153633),
      DK_RITHMIC_FIELD(ResponseLogin, template_version, 153634),
      DK_RITHMIC_FIELD(ResponseLogin, fcm_id, 154013),
      DK_RITHMIC_FIELD(ResponseLogin, ib_id, 154014),
      DK_RITHMIC_FIELD(ResponseLogin, template_id, 154467),
      DK_RITHMIC_FIELD(ResponseLogin, country_code, 154712),
      DK_RITHMIC_FIELD(ResponseLogin, state_code, 154713),
  };
};

// Log-out, system-info and login-info requests carry the same two fields.
struct RequestLogout {
  static constexpr std::int32_t kTemplateId = 12;
  TextList user_msg;
  // Unlike the responses, starts at its own id so the log-out is sent as template 12 without
  // further setup.
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestLogout> {
  static constexpr std::string_view kName = "RequestLogout";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestLogout, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestLogout, template_id, 154467),
  };
};

// Needs no log-in first: rithmic_systems in account.cpp sends it on a freshly opened socket and
// waits for template 17.
struct RequestRithmicSystemInfo {
  static constexpr std::int32_t kTemplateId = 16;
  TextList user_msg;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestRithmicSystemInfo> {
  static constexpr std::string_view kName = "RequestRithmicSystemInfo";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestRithmicSystemInfo, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestRithmicSystemInfo, template_id, 154467),
  };
};

// Template 300, answered by ResponseLoginInfo (template 301).
struct RequestLoginInfo {
  static constexpr std::int32_t kTemplateId = 300;
  TextList user_msg;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestLoginInfo> {
  static constexpr std::string_view kName = "RequestLoginInfo";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestLoginInfo, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestLoginInfo, template_id, 154467),
  };
};

// rithmic_systems checks this reply with system_info_accepted, then copies each system_name entry,
// in order, to a string; has_aggregated_quotes is not read there.
struct ResponseRithmicSystemInfo {
  static constexpr std::int32_t kTemplateId = 17;
  TextList user_msg;
  TextList rp_code;
  TextList system_name;
  BoolList has_aggregated_quotes;
  std::int32_t template_id = 0;
};
template <>
struct Schema<ResponseRithmicSystemInfo> {
  static constexpr std::string_view kName = "ResponseRithmicSystemInfo";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseRithmicSystemInfo, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseRithmicSystemInfo, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseRithmicSystemInfo, system_name, 153628),
      DK_RITHMIC_FIELD(ResponseRithmicSystemInfo, has_aggregated_quotes, 153649),
      DK_RITHMIC_FIELD(ResponseRithmicSystemInfo, template_id, 154467),
  };
};

// ssboe and usecs are optional, so a heartbeat may go out with no time at all, only user_msg and
// its template id.
struct RequestHeartbeat {
  static constexpr std::int32_t kTemplateId = 18;
  TextList user_msg;
  OptInt ssboe;
  OptInt usecs;
  std::int32_t template_id = kTemplateId;
};
template <>
struct Schema<RequestHeartbeat> {
  static constexpr std::string_view kName = "RequestHeartbeat";
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(RequestHeartbeat, user_msg, 132760),
      DK_RITHMIC_FIELD(RequestHeartbeat, ssboe, 150100),
      DK_RITHMIC_FIELD(RequestHeartbeat, usecs, 150101),
      DK_RITHMIC_FIELD(RequestHeartbeat, template_id, 154467),
  };
};

// Every member except template_id is optional or a list, so any subset of these fields decodes
// into this struct.
struct ResponseLoginInfo {
  static constexpr std::int32_t kTemplateId = 301;
  OptText user;
  TextList user_msg;
  TextList rp_code;
  OptInt tp_max_session_count;
  OptInt op_max_session_count;
  OptText address_street_1;
  OptText address_street_2;
  OptText address_city;
  OptText address_state;
  OptText address_country;
  OptText phone_residence;
  OptText phone_work;
  OptText phone_mobile;
  OptText address_zip;
  OptText email_address;
  OptText fcm_id;
  OptText ib_id;
  OptInt user_type;
  OptText first_name;
  OptText last_name;
  // Starts at 0 like the other responses and holds only what the frame carries.
  std::int32_t template_id = 0;
  OptText country_code;
  OptText state_code;
  OptText order_copy_status;
};
template <>
struct Schema<ResponseLoginInfo> {
  static constexpr std::string_view kName = "ResponseLoginInfo";
  // Entries run in ascending field number, in the same order as the struct members.
  static constexpr auto kFields = FieldTable{
      DK_RITHMIC_FIELD(ResponseLoginInfo, user, 131003),
      DK_RITHMIC_FIELD(ResponseLoginInfo, user_msg, 132760),
      DK_RITHMIC_FIELD(ResponseLoginInfo, rp_code, 132766),
      DK_RITHMIC_FIELD(ResponseLoginInfo, tp_max_session_count, 140000),
      DK_RITHMIC_FIELD(ResponseLoginInfo, op_max_session_count, 140012),
      DK_RITHMIC_FIELD(ResponseLoginInfo, address_street_1, 144511),
      DK_RITHMIC_FIELD(ResponseLoginInfo, address_street_2, 144512),
      DK_RITHMIC_FIELD(ResponseLoginInfo, address_city, 144513),
      DK_RITHMIC_FIELD(ResponseLoginInfo, address_state, 144514),
      DK_RITHMIC_FIELD(ResponseLoginInfo, address_country, 144515),
      DK_RITHMIC_FIELD(ResponseLoginInfo, phone_residence, 144516),
      DK_RITHMIC_FIELD(ResponseLoginInfo, phone_work, 144517),
      DK_RITHMIC_FIELD(ResponseLoginInfo, phone_mobile, 144518),
      DK_RITHMIC_FIELD(ResponseLoginInfo, address_zip, 144519),
      DK_RITHMIC_FIELD(ResponseLoginInfo, email_address, 150110),
      DK_RITHMIC_FIELD(ResponseLoginInfo, fcm_id, 154013),
      DK_RITHMIC_FIELD(ResponseLoginInfo, ib_id, 154014),
      DK_RITHMIC_FIELD(ResponseLoginInfo, user_type, 154036),
      DK_RITHMIC_FIELD(ResponseLoginInfo, first_name, 154216),
      DK_RITHMIC_FIELD(ResponseLoginInfo, last_name, 154217),
      DK_RITHMIC_FIELD(ResponseLoginInfo, template_id, 154467),
      DK_RITHMIC_FIELD(ResponseLoginInfo, country_code, 154712),
      DK_RITHMIC_FIELD(ResponseLoginInfo, state_code, 154713),
      DK_RITHMIC_FIELD(ResponseLoginInfo, order_copy_status, 158206),
  };
};

}  // namespace dk::rithmic
