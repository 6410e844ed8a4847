/*
 * Supplies, as one JavaScript text, the proxy-script helpers that can be worked out from their
 * arguments and the clock, with no call back to the parent process. The host tests compare
 * lower-cased strings or count dots, shExpMatch goes through a regular expression, and
 * convert_addr packs a dotted address into an unsigned number. The calendar tests all start in
 * __pacZone, which copies the arguments, drops a trailing GMT and takes a single Date, so that all
 * fields read in one call belong to the same instant. They then compare numbers, mostly through
 * __pacWithin, which lets a range run past its end.
 */
#include "platform/proxy/ProxyScriptEngine.h"

namespace platform {

// The helper functions a proxy auto-configuration script may call, besides the natives that look
// names up (dnsResolve, isResolvable, myIpAddress, isInNet).
const char* proxyScriptLibrary() {
    return R"js(
function isPlainHostName(host) {
    return String(host).indexOf('.') < 0;
}

function dnsDomainIs(host, domain) {
    host = String(host).toLowerCase();
    domain = String(domain).toLowerCase();
    return host.length >= domain.length && host.substring(host.length - domain.length) === domain;
}

function localHostOrDomainIs(host, hostdom) {
    host = String(host).toLowerCase();
    hostdom = String(hostdom).toLowerCase();
    return host === hostdom || (host.indexOf('.') < 0 && hostdom.indexOf(host + '.') === 0);
}

function dnsDomainLevels(host) {
    return String(host).split('.').length - 1;
}

function shExpMatch(text, pattern) {
    var expression = String(pattern).replace(/[.+^${}()|[\]\\\/]/g, '\\$&')
        .replace(/\*/g, '.*').replace(/\?/g, '.');
    return new RegExp('^' + expression + '$').test(String(text));
}

function convert_addr(ip) {
    var bytes = String(ip).split('.');
    return ((bytes[0] & 0xff) << 24 | (bytes[1] & 0xff) << 16 | (bytes[2] & 0xff) << 8 | (bytes[3] & 0xff)) >>> 0;
}

var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];

// The arguments without a trailing "GMT", and whether it was there.
function __pacZone(args) {
    var list = Array.prototype.slice.call(args);
    var gmt = list.length > 0 && String(list[list.length - 1]).toUpperCase() === 'GMT';
    if (gmt)
        list.pop();
    return { list: list, gmt: gmt, now: new Date() };
}

// lo <= value <= hi, or the range wrapping round (lo > hi).
function __pacWithin(value, lo, hi) {
    return lo <= hi ? (lo <= value && value <= hi) : (value >= lo || value <= hi);
}

function weekdayRange() {
    var z = __pacZone(arguments);
    var today = z.gmt ? z.now.getUTCDay() : z.now.getDay();
    var first = __pacDays.indexOf(String(z.list[0]).toUpperCase());
    var last = z.list.length > 1 ? __pacDays.indexOf(String(z.list[1]).toUpperCase()) : first;
    if (first < 0 || last < 0)
        return false;
    return __pacWithin(today, first, last);
}

// Each argument is a day (1-31), a month name or a year (four digits); the first half of the list
// is the start of the range and the second half its end, with the same fields.
function dateRange() {
    var z = __pacZone(arguments);
    var now = {
        day: z.gmt ? z.now.getUTCDate() : z.now.getDate(),
        month: z.gmt ? z.now.getUTCMonth() : z.now.getMonth(),
        year: z.gmt ? z.now.getUTCFullYear() : z.now.getFullYear()
    };
    function field(value) {
        var month = __pacMonths.indexOf(String(value).toUpperCase());
        if (month >= 0)
            return { name: 'month', value: month };
        var number = Number(value);
        return number > 31 ? { name: 'year', value: number } : { name: 'day', value: number };
    }
    function key(fields, source) {
        var result = 0;
        var scale = { year: 10000, month: 100, day: 1 };
        for (var i = 0; i < fields.length; ++i)
            result += scale[fields[i].name] * (source ? source[fields[i].name] : fields[i].value);
        return result;
    }
    var n = z.list.length;
    if (n === 0)
        return false;
    if (n === 1) {
        var only = field(z.list[0]);
        return now[only.name] === only.value;
    }
    if (n % 2 !== 0)
        return false;
    var start = z.list.slice(0, n / 2).map(field);
    var end = z.list.slice(n / 2).map(field);
    for (var i = 0; i < start.length; ++i)
        if (start[i].name !== end[i].name)
            return false;
    var hasYear = start.some(function (f) { return f.name === 'year'; });
    var lo = key(start), hi = key(end), value = key(start, now);
    return hasYear ? (lo <= value && value <= hi) : __pacWithin(value, lo, hi);
}

// timeRange(hour), (h1, h2), (h1, m1, h2, m2), (h1, m1, s1, h2, m2, s2).
function timeRange() {
    var z = __pacZone(arguments);
    var l = z.list.map(Number);
    var h = z.gmt ? z.now.getUTCHours() : z.now.getHours();
    var m = z.gmt ? z.now.getUTCMinutes() : z.now.getMinutes();
    var s = z.gmt ? z.now.getUTCSeconds() : z.now.getSeconds();
    var value = h * 3600 + m * 60 + s;
    if (l.length === 1)
        return h === l[0];
    if (l.length === 2)
        return __pacWithin(h, l[0], l[1]);
    if (l.length === 4)
        return __pacWithin(value, l[0] * 3600 + l[1] * 60, l[2] * 3600 + l[3] * 60 + 59);
    if (l.length === 6)
        return __pacWithin(value, l[0] * 3600 + l[1] * 60 + l[2], l[3] * 3600 + l[4] * 60 + l[5]);
    return false;
}
)js";
}

} // namespace platform
