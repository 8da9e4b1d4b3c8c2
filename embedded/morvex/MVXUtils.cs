using System;

namespace Morvex
{
    // Lenient parsers for the text values that cores read from connection
    // strings and attributes. Every failure is an MVXException with the code
    // "mvx:StrFormat"; the parser's own exception is not attached.
    public class MVXUtils
    {
        private const string FormatCode = "mvx:StrFormat";

        public MVXUtils()
        {
        }

        // null is 0. Surrounding white space is ignored, but the message shows
        // the value as it was passed.
        public static int GetAsInt(string value)
        {
            if (value == null)
                return 0;
            try
            {
                return Int32.Parse(value.Trim());
            }
            catch (Exception)
            {
                throw new MVXException(FormatCode, "Error parsing integer value [" + value + "]");
            }
        }

        public static long GetAsLong(string value)
        {
            if (value == null)
                return 0;
            try
            {
                return Int64.Parse(value.Trim());
            }
            catch (Exception)
            {
                throw new MVXException(FormatCode, "Error parsing long value [" + value + "]");
            }
        }

        // null is false; otherwise "1", "yes", "true" and "0", "no", "false",
        // the words in any case, with white space around them allowed.
        public static bool GetAsBool(string value)
        {
            if (value == null)
                return false;
            string trimmed = value.Trim();
            string lower = trimmed.ToLower();
            if (trimmed == "1" || lower == "yes" || lower == "true")
                return true;
            if (trimmed == "0" || lower == "no" || lower == "false")
                return false;
            throw new MVXException(FormatCode, "Error parsing boolean value [" + trimmed + "]");
        }

        // A date in any form DateTime.Parse accepts, as RFC 1123 text. The
        // value is not converted to UTC. null has no default: it fails like
        // the empty string.
        public static string GetAsDate(string value)
        {
            if (value == null)
                value = "";
            try
            {
                return DateTime.Parse(value).ToString("r");
            }
            catch (Exception)
            {
                throw new MVXException(FormatCode, "Error parsing date value [" + value + "]");
            }
        }
    }
}
