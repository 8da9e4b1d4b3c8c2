// A core that implements every interface of Morvex.dll, each member
// explicitly and in the order that cores are built against.
//
// Explicit implementation makes the compiler check both directions: a member
// of an interface that is not implemented here fails (CS0535), and so does a
// member implemented here that the interface lacks (CS0539), with return and
// parameter types compared exactly. MorvexTests compares the order and the
// parameter names of each interface with the declarations below.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using Morvex;

namespace MorvexTestCore
{
    public class Callback : MVXCallback
    {
        void MVXCallback.FireItem(MVXItem item) { }
    }

    public class Context : MVXContext
    {
        MVXItem MVXContext.GetInputItem() { return null; }
        MVXItem MVXContext.GetOutputItem() { return null; }
        MVXItem MVXContext.GetMetaItem() { return null; }
        int MVXContext.GetInputCount(string attr) { return 0; }
        string MVXContext.GetInput(string attr) { return null; }
        string MVXContext.GetInput(string attr, int index) { return null; }
        void MVXContext.SetOutput(string attr, string value) { }
        void MVXContext.SetOutput(string attr, string value, int index) { }
        void MVXContext.Clear(string prefix) { }
        MVXItem MVXContext.CreateItem() { return null; }
        void MVXContext.PushItem() { }
        void MVXContext.PushItem(string title, string description) { }
        string MVXContext.MapPath(string path) { return null; }
        void MVXContext.Call(string feed) { }
        void MVXContext.Call(string feed, MVXItem inputItem) { }
        void MVXContext.Call(string feed, MVXItem inputItem, MVXCallback cb) { }
        void MVXContext.Call(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem) { }
        void MVXContext.Call(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem, MVXItem metaItem) { }
        void MVXContext.CallAsync(string feed) { }
        void MVXContext.CallAsync(string feed, MVXItem inputItem) { }
        void MVXContext.CallAsync(string feed, MVXItem inputItem, MVXCallback cb) { }
        void MVXContext.CallAsync(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem) { }
        void MVXContext.CallAsync(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem, MVXItem metaItem) { }
        MVXItem[] MVXContext.GetFeed(string url, MVXItem inputItem) { return null; }
        MVXItem[] MVXContext.GetFeed(string url, MVXItem inputItem, MVXItem metaItem) { return null; }
        object MVXContext.GetService(string name) { return null; }
        void MVXContext.Call(MVXOperation feed) { }
        void MVXContext.Call(MVXOperation feed, MVXItem inputItem) { }
        void MVXContext.Call(MVXOperation feed, MVXItem inputItem, MVXCallback cb) { }
        void MVXContext.Call(MVXOperation feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem) { }
        MVXItem[] MVXContext.GetFeed(MVXOperation feed, MVXItem inputItem) { return null; }
        MVXItem[] MVXContext.GetFeed(MVXOperation feed, MVXItem inputItem, MVXItem metaItem) { return null; }
        object MVXContext.GetObject(string objName) { return null; }
        void MVXContext.SetObject(string objName, object objVal) { }
        MVXIterator MVXContext.Iterate(MVXOperation feed, MVXItem inputItem) { return null; }
        MVXIterator MVXContext.Iterate(string feed, MVXItem inputItem) { return null; }
    }

    public class EventCallback : MVXEventCallback
    {
        void MVXEventCallback.OnComplete(MVXItem[] results) { }
    }

    public class EventService : MVXEventService
    {
        void MVXEventService.FireEventAsync(string eventName, MVXItem item, MVXEventCallback callback) { }
        MVXItem[] MVXEventService.FireEventSync(string eventName, MVXItem item) { return null; }
    }

    public class FeedFormatter : MVXFeedFormatter
    {
        string MVXFeedFormatter.FeedStart(MVXItem metaItem, string[] param) { return null; }
        string MVXFeedFormatter.FormatItem(MVXItem item) { return null; }
        string MVXFeedFormatter.FeedEnd() { return null; }
        string MVXFeedFormatter.Info() { return null; }
    }

    public class FileService : MVXFileService
    {
        Stream MVXFileService.Open(string path, string access, bool truncate) { return null; }
        Stream MVXFileService.OpenWrite(string path, string access, bool truncate) { return null; }
        void MVXFileService.Move(string sourcePath, string targetPath) { }
        void MVXFileService.Delete(string path) { }
        void MVXFileService.CreateDir(string path) { }
        string MVXFileService.GetFileName(string path) { return null; }
        long MVXFileService.GetLastModified(string path) { return 0; }
    }

    public class Formatter : MVXFormatter
    {
        string MVXFormatter.Format(string[] value, string[] param) { return null; }
        string MVXFormatter.Info() { return null; }
    }

    public class HttpService : MVXHttpService
    {
        object MVXHttpService.GetRequest() { return null; }
        object MVXHttpService.GetResponse() { return null; }
        object MVXHttpService.GetContext() { return null; }
    }

    public class Item : MVXItem
    {
        string MVXItem.GetNamespace(string prefix) { return null; }
        void MVXItem.SetNamespace(string prefix, string ns) { }
        string MVXItem.GetAttr(string attr) { return null; }
        string MVXItem.GetAttr(string attr, int index) { return null; }
        int MVXItem.GetAttrCount(string attr) { return 0; }
        string[] MVXItem.ListAttrs() { return null; }
        string[] MVXItem.ListAttrs(string prefix) { return null; }
        void MVXItem.SetAttr(string name, string value) { }
        void MVXItem.SetAttr(string name, string value, int index) { }
        void MVXItem.SetAttr(int index, string value) { }
        void MVXItem.SetAttr(int index, string value, int arrayIndex) { }
        void MVXItem.ClearAttrs(string prefix) { }
        void MVXItem.CopyFrom(MVXItem item) { }
        void MVXItem.UseVectorItem(bool type) { }
        bool MVXItem.IsVectorItem() { return false; }
        Hashtable MVXItem.GetKeyIndex() { return null; }
        void MVXItem.SetKeyIndex(Hashtable h) { }
        ArrayList MVXItem.GetValues() { return null; }
        void MVXItem.SetValues(ArrayList v) { }
        int MVXItem.GetAttrIndex(string attr) { return 0; }
        void MVXItem.AppendAttr(string name, string value) { }
        void MVXItem.SetAttrValues(string name, ArrayList value) { }
        string MVXItem.GetAttr(int index) { return null; }
        string MVXItem.GetAttr(int index, int arrayIndex) { return null; }
        int MVXItem.GetAttrCount(int index) { return 0; }
    }

    public class ItemFormatter : MVXItemFormatter
    {
        string MVXItemFormatter.FormatItem(MVXItem item, string[] param) { return null; }
        string MVXItemFormatter.Info() { return null; }
    }

    // The enumerable interfaces come with MVXIterator; they are not listed in
    // this class's own base list.
    public class Iterator : MVXIterator
    {
        bool MVXIterator.HasNext() { return false; }
        bool MVXIterator.HasNext(int waitTimeMS) { return false; }
        MVXItem MVXIterator.Next() { return null; }
        MVXItem MVXIterator.Current() { return null; }
        void MVXIterator.Push(MVXContext ctx) { }
        void MVXIterator.End() { }
        void MVXIterator.End(MVXException error) { }
        MVXItem MVXIterator.GetStatus() { return null; }
        bool MVXIterator.IsFinished() { return true; }
        int MVXIterator.GetQueueSize() { return 0; }
        void MVXIterator.SetQueueSize(int size) { }
        int MVXIterator.GetOverflowPolicy() { return 0; }
        void MVXIterator.SetOverflowPolicy(int overflowPolicy) { }
        int MVXIterator.GetTimeout() { return 0; }
        void MVXIterator.SetTimeout(int timeout) { }

        IEnumerator<MVXItem> IEnumerable<MVXItem>.GetEnumerator() { yield break; }
        IEnumerator IEnumerable.GetEnumerator() { yield break; }
    }

    public class LanguageService : MVXLanguageService
    {
        void MVXLanguageService.Write(string data) { }
        void MVXLanguageService.MvxImport(string lib, string ns, string prefix) { }
        string MVXLanguageService.Format(string formatter, string[] values, string[] param) { return null; }
        string MVXLanguageService.Format(string formatter, MVXItem item, string[] param) { return null; }
        string MVXLanguageService.Format(string formatter, string feed, string[] param) { return null; }
        MVXItem MVXLanguageService.GetItem(string name) { return null; }
        void MVXLanguageService.SetItem(string name, MVXItem item) { }
    }

    public class LogService : MVXLogService
    {
        void MVXLogService.LogError(Exception exception) { }
        void MVXLogService.LogError(string message) { }
        void MVXLogService.Log(string type, string message) { }
    }

    public class Operation : MVXOperation
    {
        string MVXOperation.Info() { return null; }
        void MVXOperation.Exec(MVXContext ctx) { }
    }

    // Cores derive their own exceptions and helpers from the two classes.
    public class CoreException : MVXException
    {
        public CoreException(string code, string msg) : base(code, msg) { }
        public CoreException(string code, string msg, Exception cause) : base(code, msg, cause) { }
        public CoreException(string code, string msg, string details) : base(code, msg, details) { }
    }

    public class CoreUtils : MVXUtils
    {
        public CoreUtils() : base() { }
    }
}
