// The interfaces that driver cores implement and call. Member order is part of
// the contract: cores built against one order must keep working with this
// library, so new members are never inserted and existing ones never moved.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;

namespace Morvex
{
    public interface MVXCallback
    {
        void FireItem(MVXItem item);
    }

    public interface MVXContext
    {
        MVXItem GetInputItem();
        MVXItem GetOutputItem();
        MVXItem GetMetaItem();
        int GetInputCount(string attr);
        string GetInput(string attr);
        string GetInput(string attr, int index);
        void SetOutput(string attr, string value);
        void SetOutput(string attr, string value, int index);
        void Clear(string prefix);
        MVXItem CreateItem();
        void PushItem();
        void PushItem(string title, string description);
        string MapPath(string path);
        void Call(string feed);
        void Call(string feed, MVXItem inputItem);
        void Call(string feed, MVXItem inputItem, MVXCallback cb);
        void Call(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem);
        void Call(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem, MVXItem metaItem);
        void CallAsync(string feed);
        void CallAsync(string feed, MVXItem inputItem);
        void CallAsync(string feed, MVXItem inputItem, MVXCallback cb);
        void CallAsync(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem);
        void CallAsync(string feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem, MVXItem metaItem);
        MVXItem[] GetFeed(string url, MVXItem inputItem);
        MVXItem[] GetFeed(string url, MVXItem inputItem, MVXItem metaItem);
        object GetService(string name);
        void Call(MVXOperation feed);
        void Call(MVXOperation feed, MVXItem inputItem);
        void Call(MVXOperation feed, MVXItem inputItem, MVXCallback cb);
        void Call(MVXOperation feed, MVXItem inputItem, MVXCallback cb, MVXItem outputItem);
        MVXItem[] GetFeed(MVXOperation feed, MVXItem inputItem);
        MVXItem[] GetFeed(MVXOperation feed, MVXItem inputItem, MVXItem metaItem);
        object GetObject(string objName);
        void SetObject(string objName, object objVal);
        MVXIterator Iterate(MVXOperation feed, MVXItem inputItem);
        MVXIterator Iterate(string feed, MVXItem inputItem);
    }

    public interface MVXEventCallback
    {
        void OnComplete(MVXItem[] results);
    }

    public interface MVXEventService
    {
        void FireEventAsync(string eventName, MVXItem item, MVXEventCallback callback);
        MVXItem[] FireEventSync(string eventName, MVXItem item);
    }

    public interface MVXFeedFormatter
    {
        string FeedStart(MVXItem metaItem, string[] param);
        string FormatItem(MVXItem item);
        string FeedEnd();
        string Info();
    }

    public interface MVXFileService
    {
        Stream Open(string path, string access, bool truncate);
        Stream OpenWrite(string path, string access, bool truncate);
        void Move(string sourcePath, string targetPath);
        void Delete(string path);
        void CreateDir(string path);
        string GetFileName(string path);
        long GetLastModified(string path);
    }

    public interface MVXFormatter
    {
        string Format(string[] value, string[] param);
        string Info();
    }

    public interface MVXHttpService
    {
        object GetRequest();
        object GetResponse();
        object GetContext();
    }

    public interface MVXItem
    {
        string GetNamespace(string prefix);
        void SetNamespace(string prefix, string ns);
        string GetAttr(string attr);
        string GetAttr(string attr, int index);
        int GetAttrCount(string attr);
        string[] ListAttrs();
        string[] ListAttrs(string prefix);
        void SetAttr(string name, string value);
        void SetAttr(string name, string value, int index);
        void SetAttr(int index, string value);
        void SetAttr(int index, string value, int arrayIndex);
        void ClearAttrs(string prefix);
        void CopyFrom(MVXItem item);
        void UseVectorItem(bool type);
        bool IsVectorItem();
        Hashtable GetKeyIndex();
        void SetKeyIndex(Hashtable h);
        ArrayList GetValues();
        void SetValues(ArrayList v);
        int GetAttrIndex(string attr);
        void AppendAttr(string name, string value);
        void SetAttrValues(string name, ArrayList value);
        string GetAttr(int index);
        string GetAttr(int index, int arrayIndex);
        int GetAttrCount(int index);
    }

    public interface MVXItemFormatter
    {
        string FormatItem(MVXItem item, string[] param);
        string Info();
    }

    public interface MVXIterator : IEnumerable<MVXItem>, IEnumerable
    {
        bool HasNext();
        bool HasNext(int waitTimeMS);
        MVXItem Next();
        MVXItem Current();
        void Push(MVXContext ctx);
        void End();
        void End(MVXException error);
        MVXItem GetStatus();
        bool IsFinished();
        int GetQueueSize();
        void SetQueueSize(int size);
        int GetOverflowPolicy();
        void SetOverflowPolicy(int overflowPolicy);
        int GetTimeout();
        void SetTimeout(int timeout);
    }

    public interface MVXLanguageService
    {
        void Write(string data);
        void MvxImport(string lib, string ns, string prefix);
        string Format(string formatter, string[] values, string[] param);
        string Format(string formatter, MVXItem item, string[] param);
        string Format(string formatter, string feed, string[] param);
        MVXItem GetItem(string name);
        void SetItem(string name, MVXItem item);
    }

    public interface MVXLogService
    {
        void LogError(Exception exception);
        void LogError(string message);
        void Log(string type, string message);
    }

    public interface MVXOperation
    {
        string Info();
        void Exec(MVXContext ctx);
    }
}
