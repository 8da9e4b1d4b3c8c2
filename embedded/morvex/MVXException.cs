using System;

namespace Morvex
{
    // The exception that cores and the helpers in MVXUtils throw. Besides the
    // message it carries a code ("mvx:StrFormat", ...) and a details text
    // that, unless given explicitly, reads "<code> -- <message>".
    public class MVXException : Exception
    {
        private string code;
        private string details;

        public MVXException(string code, string msg)
            : base(msg)
        {
            this.code = code;
            this.details = Describe(code, msg);
        }

        public MVXException(string code, string msg, Exception cause)
            : base(msg, cause)
        {
            this.code = code;
            this.details = Describe(code, msg);
        }

        public MVXException(string code, string msg, string details)
            : base(msg)
        {
            this.code = code;
            this.details = details;
        }

        // A null code reads as empty and a null message adds nothing.
        private static string Describe(string code, string msg)
        {
            return (code ?? "") + " -- " + msg;
        }

        public string GetMessage()
        {
            return Message;
        }

        public string GetDetails()
        {
            return details;
        }

        public void SetDetails(string details)
        {
            this.details = details;
        }

        public string GetCode()
        {
            return code;
        }
    }
}
