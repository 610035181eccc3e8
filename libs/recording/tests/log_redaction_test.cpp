#include "rix/recording/log_redaction.h"

#include <gtest/gtest.h>

namespace {

using rix::recording::log_redaction::scrub_log_text;

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

class ScrubLogText : public testing::TestWithParam<Case> {};

TEST_P(ScrubLogText, RewritesOnlySecretBearingParts) {
  EXPECT_EQ(scrub_log_text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubLogText,
    testing::Values(
        Case{"no_url", "plain text, nothing to see: ftp://x?token=1", "plain text, nothing to see: ftp://x?token=1"},
        Case{"scheme_in_any_case", "HTTPS://example.com/?token=abc Http://x?key=1 hTtPs://h/#f",
             "HTTPS://example.com/?token=[redacted] Http://x?key=[redacted] hTtPs://h/#[redacted]"},
        Case{"password_in_address", "clone https://user:secret@host/repo.git done",
             "clone https://user:[redacted]@host/repo.git done"},
        Case{"password_with_port_and_query", "HTTP://u:p@h:8080/x?token=1&a=2",
             "HTTP://u:[redacted]@h:8080/x?token=[redacted]&a=2"},
        Case{"password_holding_at_signs_and_colons", "https://u:p@s:s@host?x", "https://u:[redacted]@host?x"},
        Case{"empty_password", "https://u:@host/", "https://u:[redacted]@host/"},
        Case{"user_name_alone_is_kept", "https://user@host/p https://host/p", "https://user@host/p https://host/p"},
        Case{"at_sign_after_the_address_is_not_a_password", "https://host/a:b@c?mail=x:y@z#q",
             "https://host/a:b@c?mail=x:y@z#[redacted]"},
        Case{"html_escaped_separators", "https://h/p?a=1&amp;token=abc&AMP;sig=2&amp;b=3",
             "https://h/p?a=1&amp;token=[redacted]&AMP;sig=[redacted]&amp;b=3"},
        Case{"escaped_separator_cut_short_is_a_plain_ampersand", "https://h/p?a=1&am;token=2&amp",
             "https://h/p?a=1&am;token=2&amp"},
        Case{"url_without_query_keeps_punctuation", "see https://example.com/a/b.html). Done.",
             "see https://example.com/a/b.html). Done."},
        Case{"signed_upload",
             "PUT https://bucket.s3.amazonaws.com/k.mp4?X-Amz-Algorithm=AWS4&X-Amz-Credential=AKIA%2F20240101&"
             "X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&x-amz-security-token=FQoG&X-AMZ-SIGNATURE=deadbeef ok",
             "PUT https://bucket.s3.amazonaws.com/k.mp4?X-Amz-Algorithm=AWS4&X-Amz-Credential=[redacted]&"
             "X-Amz-Date=20240101T000000Z&X-Amz-Expires=3600&x-amz-security-token=[redacted]&X-AMZ-SIGNATURE=[redacted]"
             " ok"},
        Case{"every_sensitive_name",
             "http://h/?AWSAccessKeyId=1&signature=2&sig=3&token=4&access_token=5&refresh_token=6&api_key=7&apikey=8&"
             "key=9&password=10&secret=11",
             "http://h/?AWSAccessKeyId=[redacted]&signature=[redacted]&sig=[redacted]&token=[redacted]&"
             "access_token=[redacted]&refresh_token=[redacted]&api_key=[redacted]&apikey=[redacted]&key=[redacted]&"
             "password=[redacted]&secret=[redacted]"},
        Case{"bare_sensitive_name_and_empty_pieces", "https://h/p?token&&a=1&=x&", "https://h/p?token&&a=1&=x&"},
        Case{"name_merely_containing_a_word", "https://h/p?csrf_token=abc&keys=1&tokenx=2",
             "https://h/p?csrf_token=abc&keys=1&tokenx=2"},
        Case{"value_with_equals_sign", "https://h/?token=a=b&x=1", "https://h/?token=[redacted]&x=1"},
        Case{"fragment_always_redacted", "cb https://auth.example/cb#access_token=xyz&state=1 end",
             "cb https://auth.example/cb#[redacted] end"},
        Case{"query_then_fragment", "https://h/p?key=1&a=2#frag.", "https://h/p?key=[redacted]&a=2#[redacted]."},
        Case{"question_mark_inside_fragment", "https://h/p#a?token=1", "https://h/p#[redacted]"},
        Case{"slack_webhook_any_case", "post to https://Hooks.Slack.COM/Services/T000/B000/XXXX?x=1#f.",
             "post to https://hooks.slack.com/services/[redacted]."},
        Case{"discord_webhook", "https://discord.com/api/webhooks/123/abcDEF",
             "https://discord.com/api/webhooks/[redacted]"},
        Case{"discordapp_webhook", "(https://DISCORDAPP.com/api/webhooks/1/t)",
             "(https://discordapp.com/api/webhooks/[redacted])"},
        Case{"webhook_prefix_only_over_full_length", "https://hooks.slack.com/servicesX/T/B?token=1",
             "https://hooks.slack.com/servicesX/T/B?token=[redacted]"},
        Case{"quotes_and_angle_brackets_end_url", "\"https://h/?token=1\" <https://h/?sig=2>x 'http://h/?key=3'",
             "\"https://h/?token=[redacted]\" <https://h/?sig=[redacted]>x 'http://h/?key=[redacted]'"},
        Case{"listed_ascii_stops",
             "http://h/?key=1\\x http://h/?key=2^x http://h/?key=3`x http://h/?key=4{x "
             "http://h/?key=5|x http://h/?key=6}x",
             "http://h/?key=[redacted]\\x http://h/?key=[redacted]^x http://h/?key=[redacted]`x "
             "http://h/?key=[redacted]{x http://h/?key=[redacted]|x http://h/?key=[redacted]}x"},
        Case{"url_at_start_and_end_several", "https://a/?token=1 mid\thttp://b/?sig=2\nhttps://c/#x",
             "https://a/?token=[redacted] mid\thttp://b/?sig=[redacted]\nhttps://c/#[redacted]"},
        Case{"trailing_punctuation_run", "https://h/?token=abc);:,.] after", "https://h/?token=[redacted]);:,.] after"},
        Case{"trailing_removal_stops_at_scheme", "x http://.) y", "x http://.) y"},
        Case{"non_ascii_letter_continues_url", "https://h/?token=abc\xc3\xa9t\xc3\xa9 rest",
             "https://h/?token=[redacted] rest"},
        Case{"unicode_white_space_ends_url", "https://h/?token=abc\xc2\xa0next \xe3\x80\x80",
             "https://h/?token=[redacted]\xc2\xa0next \xe3\x80\x80"},
        Case{"invalid_utf8_passes_through", "\xff\xfe https://h/?a=\xff&token=\xc3 \xc0\xaf",
             "\xff\xfe https://h/?a=\xff&token=[redacted] \xc0\xaf"},
        Case{"https_inside_http_query", "http://h/?next=https://x/?token=1", "http://h/?next=https://x/?token=1"},
        Case{"scheme_only", "http:// and https://", "http:// and https://"}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
